// The six call primitives of 32-bit x86. Each pushes the image words from the last to the first (word 0 ends
// on top of the machine stack, directly above the return address once the code is entered) and calls the
// code. The machine stack is aligned to 16 bytes at the call, as the platform's C code expects; the stack
// pointer is restored from the frame pointer afterwards, and the difference between the stack pointer after
// the call (and the caller's pops) and the one before the pushes is written to *stackDelta when given.
#if defined(__i386__)

        .text

// Frame after the prologue: 8(%ebp) code, 12 lastWord, 16 count, then the primitive's own arguments.
// %edi holds the stack pointer before the pushes, %esi walks the image.
.macro QV_PUSH_IMAGE
        movl    16(%ebp), %ecx
        movl    12(%ebp), %esi
        leal    (,%ecx,4), %eax
        subl    %eax, %esp
        andl    $-16, %esp
        addl    %eax, %esp
        movl    %esp, %edi
1:      testl   %ecx, %ecx
        jz      2f
        pushl   (%esi)
        subl    $4, %esi
        decl    %ecx
        jmp     1b
2:
.endm

.macro QV_PROLOGUE name
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        pushl   %ebp
        .cfi_def_cfa_offset 8
        .cfi_offset %ebp, -8
        movl    %esp, %ebp
        .cfi_def_cfa_register %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        .cfi_offset %ebx, -12
        .cfi_offset %esi, -16
        .cfi_offset %edi, -20
.endm

// Stores %edx at the place given at \edxofs(%ebp) (when not null); then the stack delta to \deltaofs(%ebp).
.macro QV_STORE_EDX edxofs
        movl    \edxofs(%ebp), %ecx
        testl   %ecx, %ecx
        jz      3f
        movl    %edx, (%ecx)
3:
.endm

.macro QV_STORE_DELTA deltaofs
        movl    %esp, %ecx
        subl    %edi, %ecx
        movl    \deltaofs(%ebp), %ebx
        testl   %ebx, %ebx
        jz      4f
        movl    %ecx, (%ebx)
4:
.endm

.macro QV_EPILOGUE name
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        .cfi_def_cfa %esp, 4
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

// uint32_t QvCallRegisterInt(code, lastWord, count, eax, edx, ecx, edxPlace, stackDelta)
QV_PROLOGUE QvCallRegisterInt
        QV_PUSH_IMAGE
        movl    20(%ebp), %eax
        movl    24(%ebp), %edx
        movl    28(%ebp), %ecx
        call    *8(%ebp)
        QV_STORE_EDX 32
        QV_STORE_DELTA 36
QV_EPILOGUE QvCallRegisterInt

// long double QvCallRegisterFloat(code, lastWord, count, eax, edx, ecx, stackDelta)
QV_PROLOGUE QvCallRegisterFloat
        QV_PUSH_IMAGE
        movl    20(%ebp), %eax
        movl    24(%ebp), %edx
        movl    28(%ebp), %ecx
        call    *8(%ebp)
        QV_STORE_DELTA 32
QV_EPILOGUE QvCallRegisterFloat

// uint32_t QvCallCalleeRemovesInt(code, lastWord, count, edxPlace, stackDelta)
QV_PROLOGUE QvCallCalleeRemovesInt
        QV_PUSH_IMAGE
        call    *8(%ebp)
        QV_STORE_EDX 20
        QV_STORE_DELTA 24
QV_EPILOGUE QvCallCalleeRemovesInt

// long double QvCallCalleeRemovesFloat(code, lastWord, count, stackDelta)
QV_PROLOGUE QvCallCalleeRemovesFloat
        QV_PUSH_IMAGE
        call    *8(%ebp)
        QV_STORE_DELTA 20
QV_EPILOGUE QvCallCalleeRemovesFloat

// uint32_t QvCallCallerRemovesInt(code, lastWord, count, edxPlace, stackDelta): the caller pops the words.
QV_PROLOGUE QvCallCallerRemovesInt
        QV_PUSH_IMAGE
        call    *8(%ebp)
        movl    16(%ebp), %ecx
        leal    (%esp,%ecx,4), %esp
        QV_STORE_EDX 20
        QV_STORE_DELTA 24
QV_EPILOGUE QvCallCallerRemovesInt

// long double QvCallCallerRemovesFloat(code, lastWord, count, stackDelta): the caller pops the words.
QV_PROLOGUE QvCallCallerRemovesFloat
        QV_PUSH_IMAGE
        call    *8(%ebp)
        movl    16(%ebp), %ecx
        leal    (%esp,%ecx,4), %esp
        QV_STORE_DELTA 20
QV_EPILOGUE QvCallCallerRemovesFloat

// The script method entry point: native code entered like a method of the register convention. EAX holds
// the script method record, EDX and ECX the first two register arguments, the other arguments lie on the
// machine stack above the return address. QvScriptMethodStub(record, stack arguments, edx, ecx, result
// buffer, consumed bytes) runs the script procedure and returns 1 for a floating-point result (loaded onto
// the x87 register from the buffer) or 0 (EAX from the buffer; a 64-bit result is dropped). The entry then removes the stack
// arguments the stub consumed and returns. Host exceptions raised by the stub unwind through this frame.
        .globl  QvScriptMethodEntry
        .type   QvScriptMethodEntry, @function
QvScriptMethodEntry:
        .cfi_startproc
        pushl   %ebp
        .cfi_def_cfa_offset 8
        .cfi_offset %ebp, -8
        movl    %esp, %ebp
        .cfi_def_cfa_register %ebp
        subl    $64, %esp
        andl    $-16, %esp
        movl    %eax, 0(%esp)
        leal    8(%ebp), %eax
        movl    %eax, 4(%esp)
        movl    %edx, 8(%esp)
        movl    %ecx, 12(%esp)
        leal    32(%esp), %eax
        movl    %eax, 16(%esp)
        leal    28(%esp), %eax
        movl    $0, (%eax)
        movl    %eax, 20(%esp)
        call    QvScriptMethodStub
        testl   %eax, %eax
        jz      1f
        fldt    32(%esp)
1:      movl    28(%esp), %ecx
        movl    32(%esp), %eax
        movl    %ebp, %esp
        popl    %ebp
        .cfi_def_cfa %esp, 4
        .cfi_restore %ebp
        movl    (%esp), %edx
        movl    %edx, (%esp,%ecx)
        addl    %ecx, %esp
        ret
        .cfi_endproc
        .size   QvScriptMethodEntry, .-QvScriptMethodEntry

#endif  // __i386__

        .section .note.GNU-stack,"",@progbits
