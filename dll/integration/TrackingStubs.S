/* The three tracking stubs, reached from calls written over host code.

   Each tracking stub first (or, for NoteObject, last) carries out exactly
   the host instructions its call covers, and keeps EAX, EBX, ECX and EDX
   (the values the covered instructions computed) and the flags around its
   handler. The handlers are cdecl C functions with one 32-bit argument. */

        .text

/* Covers at 0x132583: 89 78 04 (mov [eax+4], edi) and 8B 12 (mov edx, [edx]). */
        .globl  _ScanPlayerSlotsStub
_ScanPlayerSlotsStub:
        movl    %edi, 4(%eax)           /* host: store EDI at EAX + 4 */
        movl    (%edx), %edx            /* host: EDX = word EDX points at */
        pushfl                          /* keep the host's flags */
        pushl   %eax                    /* keep EAX */
        pushl   %ebx                    /* keep EBX */
        pushl   %ecx                    /* keep ECX */
        pushl   %edx                    /* keep EDX */
        pushl   %eax                    /* argument: the tagged value just written */
        call    _ScanPlayerSlotsEntry   /* handler */
        addl    $4, %esp                /* drop the argument */
        popl    %edx                    /* restore EDX */
        popl    %ecx                    /* restore ECX */
        popl    %ebx                    /* restore EBX */
        popl    %eax                    /* restore EAX */
        popfl                           /* restore the flags */
        ret                             /* back to 0x132588 */

/* Covers at 0x6C470: 8B 41 04 (mov eax, [ecx+4]), 8B 50 24 (mov edx, [eax+36])
   and 8B 49 08 (mov ecx, [ecx+8]); the host then jumps over two filler bytes. */
        .globl  _ArmTrackingStub
_ArmTrackingStub:
        movl    4(%ecx), %eax           /* host: EAX = word at ECX + 4 */
        movl    36(%eax), %edx          /* host: EDX = word at EAX + 36 */
        movl    8(%ecx), %ecx           /* host: ECX = word at ECX + 8 */
        pushfl                          /* keep the host's flags */
        pushl   %eax                    /* keep EAX */
        pushl   %ebx                    /* keep EBX */
        pushl   %ecx                    /* keep ECX */
        pushl   %edx                    /* keep EDX */
        pushl   %edx                    /* argument: the value tested against 200 */
        call    _ArmTrackingEntry       /* handler */
        addl    $4, %esp                /* drop the argument */
        popl    %edx                    /* restore EDX */
        popl    %ecx                    /* restore ECX */
        popl    %ebx                    /* restore EBX */
        popl    %eax                    /* restore EAX */
        popfl                           /* restore the flags */
        ret                             /* back to 0x6C475 (EB 02: jump to 0x6C479) */

/* Covers at 0x7D0F: 8B 01 (mov eax, [ecx]) and 8B 40 5C (mov eax, [eax+92]).
   The handler runs first, so that EAX holds the method the host calls next. */
        .globl  _NoteObjectStub
_NoteObjectStub:
        pushfl                          /* keep the host's flags */
        pushl   %eax                    /* keep EAX */
        pushl   %ebx                    /* keep EBX */
        pushl   %ecx                    /* keep ECX */
        pushl   %edx                    /* keep EDX */
        pushl   %ecx                    /* argument: the object about to be called */
        call    _NoteObjectEntry        /* handler */
        addl    $4, %esp                /* drop the argument */
        popl    %edx                    /* restore EDX */
        popl    %ecx                    /* restore ECX */
        popl    %ebx                    /* restore EBX */
        popl    %eax                    /* restore EAX */
        popfl                           /* restore the flags */
        movl    (%ecx), %eax            /* host: EAX = the object's function table */
        movl    92(%eax), %eax          /* host: EAX = its entry 23 */
        ret                             /* back to 0x7D14 */

