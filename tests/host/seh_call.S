/*
 * seh_call and reg_call: see seh_call.h.
 *
 * While the callee runs, ESP points at this registration record:
 *   0  previous record          (FS:[0] chain)
 *   4  handler                  (_seh_handler)
 *   8  SehCaught *              (where the handler records the exception)
 *  12  resume address           (where the handler continues after unwinding)
 *  16  callee address
 */
        .text

        .globl  _seh_call
        .def    _seh_call; .scl 2; .type 32; .endef
_seh_call:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $20, %esp               /* body 40, context 44, caught 48 */
        movl    48(%esp), %eax
        movl    $0, (%eax)              /* caught->raised = 0 */
        movl    %eax, 8(%esp)
        movl    $_seh_handler, 4(%esp)
        movl    $.Lseh_resume, 12(%esp)
        movl    40(%esp), %eax
        movl    %eax, 16(%esp)
        movl    %fs:0, %eax
        movl    %eax, 0(%esp)
        movl    %esp, %fs:0
        pushl   44(%esp)                /* context */
        call    *20(%esp)               /* body (16 + 4 for the push) */
        addl    $4, %esp
        xorl    %eax, %eax
        jmp     .Lseh_done
.Lseh_resume:
        movl    $1, %eax
.Lseh_done:
        movl    0(%esp), %ecx
        movl    %ecx, %fs:0
        addl    $20, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

/* RegCall offsets */
#define RC_EAX     0
#define RC_EDX     4
#define RC_ECX     8
#define RC_RESULT 12
#define RC_ESP_OK 16
#define RC_EBX    20
#define RC_ESI    24
#define RC_EDI    28
#define RC_EBP    32
#define RC_CAUGHT 36

        .globl  _reg_call
        .def    _reg_call; .scl 2; .type 32; .endef
_reg_call:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $20, %esp               /* fn 40, call 44 */
        movl    44(%esp), %eax
        movl    $0, RC_CAUGHT(%eax)     /* caught.raised = 0 */
        movl    $0, RC_ESP_OK(%eax)
        leal    RC_CAUGHT(%eax), %ecx
        movl    %ecx, 8(%esp)
        movl    $_seh_handler, 4(%esp)
        movl    $.Lreg_resume, 12(%esp)
        movl    40(%esp), %ecx
        movl    %ecx, 16(%esp)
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
        call    *16(%esp)
        /* ESP should be back at the record; FS:[0] tells where that is. */
        movl    %fs:0, %ecx
        movl    8(%ecx), %edx
        subl    $RC_CAUGHT, %edx        /* the RegCall */
        movl    %eax, RC_RESULT(%edx)
        xorl    %eax, %eax
        cmpl    %ecx, %esp
        sete    %al
        movl    %eax, RC_ESP_OK(%edx)
        movl    %ebx, RC_EBX(%edx)
        movl    %esi, RC_ESI(%edx)
        movl    %edi, RC_EDI(%edx)
        movl    %ebp, RC_EBP(%edx)
        movl    %ecx, %esp              /* recover from a callee that moved ESP */
.Lreg_resume:
        movl    0(%esp), %ecx
        movl    %ecx, %fs:0
        addl    $20, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

/*
 * EXCEPTION_DISPOSITION __cdecl _seh_handler(EXCEPTION_RECORD *record,
 *     void *frame, CONTEXT *context, void *dispatcher)
 */
        .def    _seh_handler; .scl 3; .type 32; .endef
_seh_handler:
        movl    4(%esp), %eax
        testl   $6, 4(%eax)             /* EH_UNWINDING | EH_EXIT_UNWIND */
        jz      1f
        movl    $1, %eax                /* ExceptionContinueSearch */
        ret
1:      movl    8(%esp), %ecx
        pushl   8(%ecx)                 /* SehCaught * */
        pushl   %eax                    /* the record */
        call    _seh_record
        addl    $8, %esp
        movl    4(%esp), %eax
        movl    8(%esp), %ecx
        pushl   $0                      /* return value */
        pushl   %eax                    /* the record */
        pushl   $0                      /* target IP: return here */
        pushl   %ecx                    /* unwind every frame above ours */
        call    *__imp__RtlUnwind@16
        movl    8(%esp), %ecx
        movl    %ecx, %esp
        jmp     *12(%ecx)
