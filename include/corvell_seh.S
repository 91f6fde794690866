/*
 * The structured-exception frame of corvell_seh_call (corvell_seh.h), for
 * 32-bit hosts built with GCC or Clang (mingw-w64).
 *
 * int corvell_seh_enter_(body, context, caught, record)     (cdecl)
 *
 * While body runs, ESP points at this registration record, linked in at
 * FS:[0] as the platform's exception dispatcher expects:
 *   0  previous record           (the FS:[0] chain)
 *   4  handler                   (.Lcorvell_seh_handler)
 *   8  CorvellException *caught
 *  12  record                    (copies the exception into caught, cdecl)
 *
 * When an exception reaches the handler, it hands the record over, has
 * RtlUnwind unwind every frame above this one, puts ESP back on the record
 * and resumes here, where the saved registers come back and 1 is returned.
 */
        .text
        .globl  _corvell_seh_enter_
        .def    _corvell_seh_enter_; .scl 2; .type 32; .endef
_corvell_seh_enter_:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $16, %esp               /* body 36, context 40, caught 44, record 48 */
        movl    44(%esp), %eax
        movl    %eax, 8(%esp)
        movl    48(%esp), %eax
        movl    %eax, 12(%esp)
        movl    $.Lcorvell_seh_handler, 4(%esp)
        movl    %fs:0, %eax
        movl    %eax, 0(%esp)
        movl    %esp, %fs:0
        pushl   40(%esp)                /* context */
        call    *40(%esp)               /* body (36 + 4 for the push) */
        addl    $4, %esp
        xorl    %eax, %eax
        jmp     .Lcorvell_seh_leave
.Lcorvell_seh_resume:
        movl    $1, %eax
.Lcorvell_seh_leave:
        movl    0(%esp), %ecx
        movl    %ecx, %fs:0
        addl    $16, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

/*
 * EXCEPTION_DISPOSITION __cdecl handler(EXCEPTION_RECORD *exception,
 *     void *frame, CONTEXT *context, void *dispatcher)
 */
.Lcorvell_seh_handler:
        movl    4(%esp), %eax
        testl   $6, 4(%eax)             /* EH_UNWINDING | EH_EXIT_UNWIND */
        jz      1f
        movl    $1, %eax                /* ExceptionContinueSearch */
        ret
1:      movl    8(%esp), %ecx
        pushl   8(%ecx)                 /* caught */
        pushl   %eax                    /* the exception record */
        call    *12(%ecx)               /* record(exception, caught) */
        addl    $8, %esp
        movl    4(%esp), %eax
        movl    8(%esp), %ecx
        pushl   $0                      /* return value */
        pushl   %eax                    /* the exception record */
        pushl   $0                      /* target IP: return here */
        pushl   %ecx                    /* unwind every frame above ours */
        call    *__imp__RtlUnwind@16
        movl    8(%esp), %esp           /* back on the registration record */
        jmp     .Lcorvell_seh_resume
