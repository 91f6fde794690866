/*
 * void reg_call_body(RegCall *call)     (cdecl; see reg_call.h)
 *
 * The body that reg_call runs under corvell_seh_call. It keeps a record of
 * its own on the FS:[0] chain, so that after the export returns it can find
 * the RegCall and the expected ESP even if the export moved ESP or left
 * sentinels' worth of garbage in every register:
 *   0  previous record          (FS:[0] chain)
 *   4  handler                  (.Lreg_call_pass: passes every exception on)
 *   8  RegCall *
 *  12  the export
 * An exception from the export passes this record by, reaches
 * corvell_seh_call's frame, and the unwind removes this record.
 */
#define RC_EAX     0
#define RC_EDX     4
#define RC_ECX     8
#define RC_RESULT 12
#define RC_ESP_OK 16
#define RC_EBX    20
#define RC_ESI    24
#define RC_EDI    28
#define RC_EBP    32
#define RC_FN     36

        .text
        .globl  _reg_call_body
        .def    _reg_call_body; .scl 2; .type 32; .endef
_reg_call_body:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %eax          /* the RegCall */
        subl    $16, %esp
        movl    %eax, 8(%esp)
        movl    RC_FN(%eax), %ecx
        movl    %ecx, 12(%esp)
        movl    $.Lreg_call_pass, 4(%esp)
        movl    %fs:0, %ecx
        movl    %ecx, 0(%esp)
        movl    %esp, %fs:0
        movl    RC_ECX(%eax), %ecx
        movl    RC_EDX(%eax), %edx
        movl    RC_EAX(%eax), %eax
        movl    $0xB0B0B0B0, %ebx
        movl    $0x51515151, %esi
        movl    $0xD1D1D1D1, %edi
        movl    $0xEBEBEBEB, %ebp
        call    *12(%esp)
        /* ESP should be back at the record; FS:[0] tells where that is. */
        movl    %fs:0, %ecx
        movl    8(%ecx), %edx           /* the RegCall */
        movl    %eax, RC_RESULT(%edx)
        xorl    %eax, %eax
        cmpl    %ecx, %esp
        sete    %al
        movl    %eax, RC_ESP_OK(%edx)
        movl    %ebx, RC_EBX(%edx)
        movl    %esi, RC_ESI(%edx)
        movl    %edi, RC_EDI(%edx)
        movl    %ebp, RC_EBP(%edx)
        movl    %ecx, %esp              /* recover from an export that moved ESP */
        movl    0(%esp), %eax
        movl    %eax, %fs:0
        addl    $16, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

/* EXCEPTION_DISPOSITION __cdecl (record, frame, context, dispatcher) */
.Lreg_call_pass:
        movl    $1, %eax                /* ExceptionContinueSearch */
        ret
