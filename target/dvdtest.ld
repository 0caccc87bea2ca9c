/* The IOP image: a statically linked big-endian ARM executable at a fixed
 * address.
 *
 * Two loadable segments, each starting on a 4 KiB page boundary both in
 * memory and in the file, which is what an ELF loader that maps the file
 * page by page (such as QEMU's user mode) needs: code and read-only data,
 * read and execute; then data and .bss, read and write. The .bss part of the
 * second segment takes no room in the file and the loader hands it out
 * zeroed; _start writes no static data.
 *
 * The image lies above the word-only region (which ends at 0x017FFFFF), so
 * its own data, stack (_initStack) and buffers take byte stores, and it
 * stays clear of the open heap's region at 0x17418000..0x17437FFF, which
 * the kernel owns. Images that add code of their own (the emulator image)
 * link with this same script; they may set a different entry point on the
 * linker's command line.
 */
OUTPUT_FORMAT("elf32-bigarm")
OUTPUT_ARCH(arm)
ENTRY(_start)

IOP_IMAGE_BASE = 0x02000000;
IOP_PAGE_SIZE = 0x1000;
IOP_WORD_ONLY_LIMIT = 0x017FFFFF;
IOP_OPEN_HEAP_BASE = 0x17418000;
IOP_OPEN_HEAP_END = 0x17438000;

PHDRS
{
  text PT_LOAD FLAGS(5);  /* PF_R | PF_X */
  data PT_LOAD FLAGS(6);  /* PF_R | PF_W */
}

SECTIONS
{
  . = IOP_IMAGE_BASE;
  __image_start = .;

  .text : ALIGN(4)
  {
    KEEP(*(.text._start))
    *(.text .text.*)
  } :text

  .rodata : ALIGN(4)
  {
    *(.rodata .rodata.*)
  } :text

  . = ALIGN(IOP_PAGE_SIZE);
  .data : ALIGN(4)
  {
    *(.data .data.*)
    /* Nothing runs constructors: the image must have none (checked below). */
    __init_array_start = .;
    KEEP(*(.init_array* .ctors*))
    __init_array_end = .;
  } :data

  .bss (NOLOAD) : ALIGN(16)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  } :data

  __image_end = .;

  /* No unwinding, no constructors or destructors run: nothing reads these. */
  /DISCARD/ :
  {
    *(.ARM.exidx*)
    *(.ARM.extab*)
    *(.fini_array* .dtors*)
    *(.note*)
    *(.comment)
  }
}

ASSERT(__image_start > IOP_WORD_ONLY_LIMIT,
       "the image must lie above the word-only region")
ASSERT(__image_end <= IOP_OPEN_HEAP_BASE || __image_start >= IOP_OPEN_HEAP_END,
       "the image overlaps the open heap's region")
ASSERT(__init_array_end == __init_array_start,
       "the image has static constructors, and nothing would run them")
