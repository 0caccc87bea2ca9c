# The stand-in core's sources, for every build that runs the program: the
# host's standin_core library and the emulator's image.
set(STANDIN_CORE_SOURCES
    standin/core/block_log.cpp
    standin/core/check_list.cpp
    standin/core/check_run.cpp
    standin/core/console_lines.cpp
    standin/core/console.cpp
    standin/core/disc.cpp
    standin/core/disc_cache.cpp
    standin/core/disc_faults.cpp
    standin/core/drive.cpp
    standin/core/faults.cpp
    standin/core/heap.cpp
    standin/core/kernel.cpp
    standin/core/mapfile.cpp
    standin/core/options.cpp
    standin/core/output_file.cpp
    standin/core/picture_svg.cpp
    standin/core/report_json.cpp
    standin/core/run_outputs.cpp
    standin/core/run_record.cpp
    standin/core/runner.cpp
    standin/core/stack_use.cpp
    standin/core/stdin_disc.cpp
    standin/core/summary.cpp
    standin/core/text.cpp
    standin/core/trace.cpp)
