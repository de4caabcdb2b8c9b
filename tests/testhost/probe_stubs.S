/*
 * Stubs of the probe extension (a test double standing where mlo.dll is
 * loaded). The three code-place stubs carry out the covered instructions
 * and hand one register to a C handler, keeping EAX, EBX, ECX and EDX; the
 * two import stubs note their return address and jump on into the game's
 * function with the caller's stack untouched.
 */
    .intel_syntax noprefix
    .text

    .globl _ProbeNoteObjectStub
_ProbeNoteObjectStub:               /* at RVA 0x7D0F: handler first */
    push eax
    push ebx
    push ecx
    push edx
    push ecx                        /* the object about to be called */
    call _ProbeNoteObject
    add esp, 4
    pop edx
    pop ecx
    pop ebx
    pop eax
    mov eax, [ecx]                  /* covered: its virtual table */
    mov eax, [eax + 0x5C]           /* covered: entry 23 */
    ret

    .globl _ProbeArmStub
_ProbeArmStub:                      /* at RVA 0x6C470: covered loads first */
    mov eax, [ecx + 4]
    mov edx, [eax + 0x24]
    mov ecx, [ecx + 8]
    push eax
    push ebx
    push ecx
    push edx
    push edx                        /* the phase value */
    call _ProbeArm
    add esp, 4
    pop edx
    pop ecx
    pop ebx
    pop eax
    ret

    .globl _ProbeStoreStub
_ProbeStoreStub:                    /* at RVA 0x132583: covered store and load first */
    mov [eax + 4], edi
    mov edx, [edx]
    push eax
    push ebx
    push ecx
    push edx
    push eax                        /* the value just written */
    call _ProbeStore
    add esp, 4
    pop edx
    pop ecx
    pop ebx
    pop eax
    ret

    .globl _ProbeEndOfPlayStub
_ProbeEndOfPlayStub:
    push dword ptr [esp]            /* the caller's return address */
    call _ProbeEndOfPlay
    add esp, 4
    jmp dword ptr [_probeRealEndOfPlay]

    .globl _ProbePauseScreenStub
_ProbePauseScreenStub:
    push dword ptr [esp]
    call _ProbePauseScreen
    add esp, 4
    jmp dword ptr [_probeRealPauseScreen]

/*
 * Faulty variants, chosen by MLO_PROBE_FAULT, for the test that the game's
 * own checks notice a stub that breaks its contract.
 */
    .globl _ProbeArmStubSkippingALoad
_ProbeArmStubSkippingALoad:         /* leaves ECX as it came */
    mov eax, [ecx + 4]
    mov edx, [eax + 0x24]
    ret

    .globl _ProbeStoreStubSkippingTheStore
_ProbeStoreStubSkippingTheStore:    /* never writes the payload */
    mov edx, [edx]
    ret

    .globl _ProbeEndOfPlayStubCalling
_ProbeEndOfPlayStubCalling:         /* calls on instead of jumping: a new return address */
    push dword ptr [esp + 8]
    push dword ptr [esp + 8]
    call dword ptr [_probeRealEndOfPlay]
    ret 8

/*
 * Faulty variants chosen by MLO_PROBE_FAULT=2: each spoils what compiled
 * code keeps across a place or an import call.
 */
    .globl _ProbeNoteObjectStubSpoilingEdi
_ProbeNoteObjectStubSpoilingEdi:    /* EDI not kept */
    push eax
    push ebx
    push ecx
    push edx
    push ecx
    call _ProbeNoteObject
    add esp, 4
    pop edx
    pop ecx
    pop ebx
    pop eax
    mov edi, 0x5A5A5A5A
    mov eax, [ecx]
    mov eax, [eax + 0x5C]
    ret

    .globl _ProbeArmStubSpoilingEsi
_ProbeArmStubSpoilingEsi:           /* ESI not kept */
    mov eax, [ecx + 4]
    mov edx, [eax + 0x24]
    mov ecx, [ecx + 8]
    xor esi, esi
    ret

    .globl _ProbeStoreStubSpoilingEbx
_ProbeStoreStubSpoilingEbx:         /* EBX not kept */
    mov [eax + 4], edi
    mov edx, [edx]
    mov ebx, 0x5A5A5A5A
    ret

    .globl _ProbeProjectLeavingArguments
_ProbeProjectLeavingArguments:      /* returns like cdecl: the six arguments stay */
    push dword ptr [esp + 24]
    push dword ptr [esp + 24]
    push dword ptr [esp + 24]
    push dword ptr [esp + 24]
    push dword ptr [esp + 24]
    push dword ptr [esp + 24]
    call dword ptr [_probeRealProject]
    ret

    .globl _ProbeLoadDataRemovingArguments
_ProbeLoadDataRemovingArguments:    /* returns like stdcall: removes the caller's three */
    push dword ptr [esp + 12]
    push dword ptr [esp + 12]
    push dword ptr [esp + 12]
    call dword ptr [_probeRealLoadData]
    add esp, 12
    ret 12
