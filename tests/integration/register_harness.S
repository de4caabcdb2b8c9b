/* Runs a piece of code with chosen general registers and reports the
   registers it left, for the stubs and return-address hooks under test.

   struct Registers { eax, ebx, ecx, edx, esi, edi; }   (offsets 0..20)
   void RunWithRegisters(void* code, const Registers* in, Registers* out)
     calls code directly (as an inserted call would).
   void CallImport(void* hook, const Registers* in, Registers* out)
     pushes the two arguments 0xA1A1A1A1 and 0xB2B2B2B2 and calls hook
     through a slot holding it, as the host calls an import; ImportReturnPoint is the return
     address of that call. */

        .data
harnessCode:    .long 0
harnessOut:     .long 0
harnessSlot:    .long 0

        .text
        .globl  _RunWithRegisters
_RunWithRegisters:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    8(%ebp), %eax
        movl    %eax, harnessCode
        movl    16(%ebp), %eax
        movl    %eax, harnessOut
        movl    12(%ebp), %eax
        movl    4(%eax), %ebx
        movl    8(%eax), %ecx
        movl    12(%eax), %edx
        movl    16(%eax), %esi
        movl    20(%eax), %edi
        movl    0(%eax), %eax
        call    *harnessCode
        jmp     report

        .globl  _CallImport
_CallImport:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    8(%ebp), %eax
        movl    %eax, harnessSlot
        movl    16(%ebp), %eax
        movl    %eax, harnessOut
        movl    12(%ebp), %eax
        movl    4(%eax), %ebx
        movl    8(%eax), %ecx
        movl    12(%eax), %edx
        movl    16(%eax), %esi
        movl    20(%eax), %edi
        movl    0(%eax), %eax
        pushl   $0xB2B2B2B2
        pushl   $0xA1A1A1A1
        call    *harnessSlot
        .globl  _ImportReturnPoint
_ImportReturnPoint:
report:
        pushl   %eax
        movl    harnessOut, %eax
        movl    %ebx, 4(%eax)
        movl    %ecx, 8(%eax)
        movl    %edx, 12(%eax)
        movl    %esi, 16(%eax)
        movl    %edi, 20(%eax)
        popl    %ecx
        movl    %ecx, 0(%eax)
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

/* Stands in a real import (stdcall, two arguments): records the registers,
   its return address and arguments, then returns 0x600D in EAX. */
        .globl  _FakeImport
_FakeImport:
        movl    %eax, _fakeImportSeen
        movl    %ebx, _fakeImportSeen+4
        movl    %ecx, _fakeImportSeen+8
        movl    %edx, _fakeImportSeen+12
        movl    %esi, _fakeImportSeen+16
        movl    %edi, _fakeImportSeen+20
        movl    0(%esp), %eax
        movl    %eax, _fakeImportSeen+24
        movl    4(%esp), %eax
        movl    %eax, _fakeImportSeen+28
        movl    8(%esp), %eax
        movl    %eax, _fakeImportSeen+32
        movl    $0x600D, %eax
        ret     $8

        .data
        .globl  _fakeImportSeen
_fakeImportSeen: .fill 9, 4, 0
