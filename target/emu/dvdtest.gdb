# gdb's settings for the drive test image under dvdtest-emu --gdb PORT,
# which prints the command line that reads this file:
#   gdb-multiarch -x .../dvdtest.gdb .../dvdtest-emu.elf -ex 'target remote 127.0.0.1:PORT'
#
# The shim that serves as the program's kernel works through signals: every
# kernel call is a trap word that arrives as SIGILL, and the watchdog ticks
# on SIGPROF; the console pipe tells it of a chunk with SIGIO. gdb passes
# them on without stopping, so that a session stops only where it is asked
# to.
set pagination off
handle SIGILL nostop noprint pass
handle SIGPROF nostop noprint pass
handle SIGIO nostop noprint pass

# dvdtest-break NAME: a breakpoint at the program's function NAME (its C++
# name is iop::NAME; main, _start and the KRN_ stubs keep their plain ones).
define dvdtest-break
  if $argc != 1
    echo usage: dvdtest-break FUNCTION\n
  else
    break iop::$arg0
  end
end
document dvdtest-break
Break at one of the drive test program's functions, named without its
namespace: dvdtest-break do_MD5_sum, dvdtest-break md5_finish.
end
