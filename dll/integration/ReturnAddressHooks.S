/* The two import hooks of the patch table that look only at their caller's
   return address (the positions-off and end-of-play slots). */

        .text

/* Import hooks that read no argument: hand the return address of the host's
   call to the handler, then continue into the real import with arguments,
   registers, flags and return address as they came. */
        .globl  _PositionsOffHook
_PositionsOffHook:
        pushfl                          /* keep the flags */
        pushal                          /* keep every general register */
        pushl   36(%esp)                /* argument: the caller's return address */
        call    _PositionsOffCaller     /* handler */
        addl    $4, %esp                /* drop the argument */
        popal                           /* restore the registers */
        popfl                           /* restore the flags */
        jmp     *_realPositionsOffImport /* the real import returns to the host */

        .globl  _EndOfPlayHook
_EndOfPlayHook:
        pushfl                          /* keep the flags */
        pushal                          /* keep every general register */
        pushl   36(%esp)                /* argument: the caller's return address */
        call    _EndOfPlayCaller        /* handler */
        addl    $4, %esp                /* drop the argument */
        popal                           /* restore the registers */
        popfl                           /* restore the flags */
        jmp     *_realEndOfPlayImport   /* the real import returns to the host */
