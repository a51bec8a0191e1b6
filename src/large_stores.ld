/* SPDX-FileCopyrightText: 2027 the greet authors */
/* SPDX-License-Identifier: MIT */
/* greet's large stores (the look-ahead buffer and the socket reader's list
   of buffers) go after every other variable. In the link's own order they
   would come first in .bss and push the small variables, the C library's
   among them, hundreds of KiB on, onto pages of their own: each start
   would fault in pages more. After them, the small variables share the
   page of .data, which every start touches, the buffer starts on that
   page too, and the rest of the large stores' pages are touched only as
   far as input fills them. Statements of a script given with INSERT take
   their input sections before the default script's wildcards do. */
SECTIONS
{
  .bss.large (NOLOAD) : { *(.bss.large) }
}
INSERT AFTER .bss;
