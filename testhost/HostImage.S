/*
 * The fixed part of the stand-in game's image: the code and the import slots
 * that sit at fixed RVAs of the game (image base 0x00400000). The section
 * .hostimg is linked at VA 0x401000, so an RVA r is the section offset
 * r - 0x1000. Everything the game does at these places is called from C++
 * through the routines below; the C++ side never calls a slot's function
 * directly.
 *
 * Between routines the section is filled with int3 (0xCC); inside a routine
 * the gap up to its fixed place is filled with nop (0x90), which runs.
 */
    .intel_syntax noprefix
    .section .hostimg,"xr"

    .set SECTION_RVA, 0x1000

    /* start of a routine at a chosen RVA (filler before it never runs) */
    .macro ROUTINE_AT rva
    .org \rva - SECTION_RVA, 0xCC
    .endm

    /* inside a routine: run nops up to the fixed place */
    .macro PLACE rva
    .org \rva - SECTION_RVA, 0x90
    .endm

    /* an import slot at its fixed RVA, zero until start-up fills it */
    .macro SLOT rva, name
    .org \rva - SECTION_RVA, 0x00
    .globl \name
\name:
    .long 0
    .endm

    /* values the game keeps in callee-saved registers across a place */
    .set KEEP_EBX, 0x4B454542
    .set KEEP_ESI, 0x4B455349
    .set KEEP_EDI, 0x4B454449

    /*
     * Right after an import call (or a call of a data routine, once the
     * caller has removed its arguments) made with EBP = the caller's frame and
     * EBX, ESI, EDI saved at EBP-4, -8, -12 (pushed in that order, nothing
     * else on the stack): the stack must be back where it was before the
     * arguments were pushed (a stdcall function removes them) and EBX, ESI,
     * EDI must hold what they held, as compiled code relies on. A call that
     * breaks this is counted in hostCallFaults and the stack is put back.
     * Keeps EAX and EDX (the result).
     */
    .macro CHECK_AFTER_IMPORT_CALL
    lea ecx, [ebp - 12]
    cmp esp, ecx
    jne 91f
    cmp ebx, [ebp - 4]
    jne 91f
    cmp esi, [ebp - 8]
    jne 91f
    cmp edi, [ebp - 12]
    je 92f
91: inc dword ptr [_hostCallFaults]
    lea esp, [ebp - 12]
92: pop edi
    pop esi
    pop ebx
    pop ebp
    .endm

    /*
     * A cdecl routine that calls the function in an import slot the way
     * compiled code calls an import: the arguments pushed again, then
     * call dword ptr [slot] (FF 15 and the slot's address). The slot's
     * function is stdcall and removes what was pushed.
     */
    .macro IMPORT_CALL name, slot, nargs
    .globl \name
\name:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    .set argoff, 4 + 4 * \nargs
    .rept \nargs
    push dword ptr [ebp + argoff]      /* arguments, last first */
    .set argoff, argoff - 4
    .endr
    call dword ptr [\slot]              /* FF 15 slot */
    CHECK_AFTER_IMPORT_CALL
    ret
    .endm

/* ---------------------------------------------------------------------- */
/* RVA 0x7D0F: call of method 23 of a host object.                         */
/* void HostCallMethod23(HostObject* object), cdecl; the method is thiscall */
/* with no further arguments.                                             */
/* ---------------------------------------------------------------------- */
ROUTINE_AT 0x7CE0
    .globl _HostCallMethod23
_HostCallMethod23:
    push ebx
    push esi
    push edi
    push ebp
    mov ecx, [esp + 20]                 /* ECX = the object */
    mov esi, ecx                        /* kept: the object */
    mov ebx, KEEP_EBX
    mov edi, KEEP_EDI
    mov ebp, esp                        /* kept: the stack */
PLACE 0x7D0F
    mov eax, [ecx]                      /* 8B 01     its virtual table */
    mov eax, [eax + 0x5C]               /* 8B 40 5C  entry 23 */
    call eax                            /* FF D0     the method, ECX = object */
    /* the place and the method leave the stack and EBX, ESI, EDI as they were */
    cmp esp, ebp
    jne 1f
    cmp ebx, KEEP_EBX
    jne 1f
    cmp edi, KEEP_EDI
    jne 1f
    cmp esi, [esp + 20]
    je 2f
1:  inc dword ptr [_hostPlaceFaults]
2:  pop ebp
    pop edi
    pop esi
    pop ebx
    ret

/* ---------------------------------------------------------------------- */
/* RVA 0x6C470: the scene step. int HostSceneStep(Scene* scene), cdecl.     */
/* scene+4 -> state block whose int at +36 is the phase value (200 during   */
/* play); scene+8 -> object list {count, objects[count]}. Runs method 23 of */
/* every listed object through RVA 0x7D0F and returns the phase value.      */
/* ---------------------------------------------------------------------- */
ROUTINE_AT 0x6C440
    .globl _HostSceneStep
_HostSceneStep:
    push ebx
    push esi
    push edi
    push ebp
    mov ecx, [esp + 20]                 /* ECX = the scene */
    mov esi, ecx                        /* kept: the scene */
    mov ebx, KEEP_EBX
    mov edi, KEEP_EDI
    mov ebp, esp                        /* kept: the stack */
PLACE 0x6C470
    mov eax, [ecx + 4]                  /* 8B 41 04  state block */
    mov edx, [eax + 0x24]               /* 8B 50 24  phase value */
    mov ecx, [ecx + 8]                  /* 8B 49 08  object list */
    /* RVA 0x6C479: the game checks that the three loads are intact and   */
    /* that the stack and EBX, ESI, EDI are as they were                  */
    cmp esp, ebp
    jne 1f
    cmp ebx, KEEP_EBX
    jne 1f
    cmp edi, KEEP_EDI
    jne 1f
    cmp esi, [esp + 20]
    jne 1f
    cmp eax, [esi + 4]
    jne 1f
    cmp ecx, [esi + 8]
    jne 1f
    cmp edx, [eax + 0x24]
    je 2f
1:  inc dword ptr [_hostPlaceFaults]
    mov esi, [esp + 20]
    mov ecx, [esi + 8]
    mov eax, [esi + 4]
    mov edx, [eax + 0x24]
2:  push edx                            /* keep the phase value */
    mov esi, ecx
    mov ebx, [esi]                      /* object count */
    add esi, 4
3:  test ebx, ebx
    jz 4f
    push dword ptr [esi]
    call _HostCallMethod23
    add esp, 4
    add esi, 4
    dec ebx
    jmp 3b
4:  pop eax                             /* result: the phase value */
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

/* ---------------------------------------------------------------------- */
/* RVA 0xB98C4: call of the data-loading routine.                          */
/* int HostLoadProgress(first, second, buffer), cdecl; the routine takes    */
/* the same three stack arguments, the caller removing them, and returns    */
/* the number of bytes placed in the buffer.                               */
/* ---------------------------------------------------------------------- */
ROUTINE_AT 0xB98B0
    .globl _HostLoadProgress
_HostLoadProgress:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push dword ptr [ebp + 16]           /* buffer */
    push dword ptr [ebp + 12]           /* second */
    push dword ptr [ebp + 8]            /* first */
PLACE 0xB98C4
    call _LoadProgressRoutine           /* E8 rel32 */
    add esp, 12                         /* the caller removes the arguments */
    CHECK_AFTER_IMPORT_CALL             /* the routine removed none of them */
    ret

/* ---------------------------------------------------------------------- */
/* RVA 0xB9DF3: call of the data-saving routine.                           */
/* int HostSaveProgress(buffer, length, third), cdecl, likewise.            */
/* ---------------------------------------------------------------------- */
ROUTINE_AT 0xB9DE0
    .globl _HostSaveProgress
_HostSaveProgress:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push dword ptr [ebp + 16]           /* third */
    push dword ptr [ebp + 12]           /* length */
    push dword ptr [ebp + 8]            /* buffer */
PLACE 0xB9DF3
    call _SaveProgressRoutine           /* E8 rel32 */
    add esp, 12
    CHECK_AFTER_IMPORT_CALL
    ret

/* ---------------------------------------------------------------------- */
/* Return address RVA 0xC5EB8 (810680): the end-of-play call through the    */
/* slot at 0x20E0BC. int HostEndOfPlay(magic, frame), cdecl.               */
/* ---------------------------------------------------------------------- */
ROUTINE_AT 0xC5EA0
    .globl _HostEndOfPlay
_HostEndOfPlay:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push dword ptr [ebp + 12]           /* frame */
    push dword ptr [ebp + 8]            /* magic */
PLACE 0xC5EB2
    call dword ptr [_hostSlotEndOfPlay] /* FF 15 BC E0 60 00 */
    CHECK_AFTER_IMPORT_CALL             /* from RVA 0xC5EB8 */
    ret

/* ---------------------------------------------------------------------- */
/* Return address RVA 0xFCEE2 (1036002): the pause screen's call through    */
/* the slot at 0x20E2C8. int HostPauseScreen(magic, frame), cdecl.          */
/* ---------------------------------------------------------------------- */
ROUTINE_AT 0xFCEC0
    .globl _HostPauseScreen
_HostPauseScreen:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push dword ptr [ebp + 12]           /* frame */
    push dword ptr [ebp + 8]            /* magic */
PLACE 0xFCEDC
    call dword ptr [_hostSlotPauseScreen] /* FF 15 C8 E2 60 00 */
    CHECK_AFTER_IMPORT_CALL             /* from RVA 0xFCEE2 */
    ret

/* ---------------------------------------------------------------------- */
/* RVA 0x132583: store of one script value.                                */
/* uint32 HostStoreValue(TaggedValue* dst, uint32 tag, uint32 payload,      */
/*                       const uint32* cursor), cdecl: writes tag and       */
/* payload, then loads the next script word from the cursor and returns it. */
/* ---------------------------------------------------------------------- */
ROUTINE_AT 0x132540
    .globl _HostStoreValue
_HostStoreValue:
    push ebx
    push esi
    push edi
    push ebp
    mov eax, [esp + 20]                 /* EAX = the value's address */
    mov ecx, [esp + 24]                 /* tag */
    mov edi, [esp + 28]                 /* payload */
    mov edx, [esp + 32]                 /* script cursor */
    mov ebx, KEEP_EBX
    mov esi, KEEP_ESI
    mov ebp, esp                        /* kept: the stack */
    mov [eax], ecx                      /* tag first */
PLACE 0x132583
    mov [eax + 4], edi                  /* 89 78 04  payload */
    mov edx, [edx]                      /* 8B 12     next script word */
    /* RVA 0x132588: the game checks the registers and the stored payload */
    cmp esp, ebp
    jne 1f
    cmp ebx, KEEP_EBX
    jne 1f
    cmp esi, KEEP_ESI
    jne 1f
    cmp eax, [esp + 20]
    jne 1f
    cmp ecx, [esp + 24]
    jne 1f
    cmp edi, [esp + 28]
    jne 1f
    cmp edi, [eax + 4]
    jne 1f
    mov ecx, [esp + 32]
    cmp edx, [ecx]
    je 2f
1:  inc dword ptr [_hostPlaceFaults]
    mov ecx, [esp + 32]
    mov edx, [ecx]
2:  mov eax, edx
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

/* ---------------------------------------------------------------------- */
/* Loader of the extension: HMODULE HostLoadExtension(void), cdecl; loads  */
/* "mlo.dll" by name through the wide-character library loader's slot.     */
/* ---------------------------------------------------------------------- */
ROUTINE_AT 0x1A5FC0
    .globl _HostLoadExtension
_HostLoadExtension:
    push offset extensionName
    call dword ptr [_hostSlotLoadLibraryW] /* FF 15 E8 E0 60 00 */
    ret
    .balign 2, 0
extensionName:
    .string16 "mlo.dll"

/* ---------------------------------------------------------------------- */
/* The game's other import calls, each through its slot.                   */
/* ---------------------------------------------------------------------- */
ROUTINE_AT 0x1B0000
    IMPORT_CALL _HostCreateWindowExA, _hostSlotCreateWindowExA, 12
    .balign 16, 0xCC
    IMPORT_CALL _HostCreateFileA, _hostSlotCreateFileA, 7
    .balign 16, 0xCC
    IMPORT_CALL _HostReadFile, _hostSlotReadFile, 5
    .balign 16, 0xCC
    IMPORT_CALL _HostWriteFile, _hostSlotWriteFile, 5
    .balign 16, 0xCC
    IMPORT_CALL _HostDirect3DCreate9, _hostSlotDirect3DCreate9, 1
    .balign 16, 0xCC
    IMPORT_CALL _HostCoCreateInstance, _hostSlotCoCreateInstance, 5
    .balign 16, 0xCC
    IMPORT_CALL _HostProjectPoint, _hostSlotProjectPoint, 6

/* ---------------------------------------------------------------------- */
/* Import address table: the slots at their fixed RVAs.                    */
/* ---------------------------------------------------------------------- */
    SLOT 0x20E06C, _hostSlotWriteFile
    SLOT 0x20E09C, _hostSlotReadFile
    SLOT 0x20E0B0, _hostSlotCreateFileA
    SLOT 0x20E0BC, _hostSlotEndOfPlay
    SLOT 0x20E0E8, _hostSlotLoadLibraryW
    SLOT 0x20E258, _hostSlotCreateWindowExA
    SLOT 0x20E2C8, _hostSlotPauseScreen
    SLOT 0x20E2D0, _hostSlotDirect3DCreate9
    SLOT 0x20E334, _hostSlotProjectPoint
    SLOT 0x20E37C, _hostSlotCoCreateInstance
    .long 0                             /* end of the table */
