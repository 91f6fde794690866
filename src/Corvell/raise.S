/*
 * void CorvellRaiseObject(void *object)   (cdecl, never returns)
 *
 * Raises the library's structured exception: code 0x0EEDFADE, flags
 * EXCEPTION_NONCONTINUABLE, seven parameters:
 *   [0] the code address at which the error was raised: the return address
 *       of the raising call below, which is also the record's own
 *       ExceptionAddress
 *   [1] the error object
 *   [2..6] EBX, ESI, EDI, EBP and ESP at the raise
 *
 * The record is handed to ntdll's RtlRaiseException directly. kernel32's
 * RaiseException would go through the same call from inside kernelbase, and
 * the record's ExceptionAddress would then point into kernelbase instead of
 * this library, disagreeing with parameter 0.
 */
        .text
        .globl  _CorvellRaiseObject
        .def    _CorvellRaiseObject; .scl 2; .type 32; .endef
_CorvellRaiseObject:
        movl    4(%esp), %eax           /* the error object */
        subl    $80, %esp               /* EXCEPTION_RECORD (x86: 80 bytes) */
        movl    $0x0EEDFADE, 0(%esp)    /* ExceptionCode */
        movl    $1, 4(%esp)             /* ExceptionFlags: non-continuable */
        movl    $0, 8(%esp)             /* ExceptionRecord: none chained */
        movl    $.Lraised, 12(%esp)     /* ExceptionAddress */
        movl    $7, 16(%esp)            /* NumberParameters */
        movl    $.Lraised, 20(%esp)     /* [0] raise address */
        movl    %eax, 24(%esp)          /* [1] error object */
        movl    %ebx, 28(%esp)          /* [2] EBX */
        movl    %esi, 32(%esp)          /* [3] ESI */
        movl    %edi, 36(%esp)          /* [4] EDI */
        movl    %ebp, 40(%esp)          /* [5] EBP */
        movl    %esp, %ecx
        pushl   %ecx                    /* the record, RtlRaiseException's argument */
        movl    %esp, 44(%ecx)          /* [6] ESP at the raising call */
        call    *__imp__RtlRaiseException@4
.Lraised:
        /* A non-continuable exception never comes back here. */
        int3
        jmp     .Lraised
