#include "host/lazylink.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vlhost {

namespace {

std::mutex gOpenMutex;

}  // namespace

bool LoadLazyLibrary(LazyLibrary* library) {
    const int state = library->state.load(std::memory_order_acquire);
    if (state != 0) return state > 0;
    std::lock_guard<std::mutex> lock(gOpenMutex);
    if (library->state.load(std::memory_order_relaxed) != 0) return library->state.load() > 0;
    // Bound lazily, as the libraries the program starts with are.
    void* handle = dlopen(library->soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        std::fprintf(stderr, "Cannot open %s: %s\n", library->soname, reason != nullptr ? reason : "unknown error");
        library->state.store(-1, std::memory_order_release);
        return false;
    }
    library->handle = handle;
    library->state.store(1, std::memory_order_release);
    return true;
}

}  // namespace vlhost

// The binder's C++ half: the function's address, now also in its slot.
extern "C" __attribute__((visibility("hidden"))) void* vlLazyBind(vlhost::LazyLibrary* library,
                                                                  vlhost::LazySlot* slot) {
    if (!vlhost::LoadLazyLibrary(library)) {
        std::fprintf(stderr, "Cannot open %s, which has %s\n", library->soname, slot->name);
        std::abort();
    }
    dlerror();
    void* function = dlsym(library->handle, slot->name);
    if (function == nullptr) {
        const char* reason = dlerror();
        std::fprintf(stderr, "%s has no %s: %s\n", library->soname, slot->name,
                     reason != nullptr ? reason : "unknown error");
        std::abort();
    }
    __atomic_store_n(&slot->target, function, __ATOMIC_RELEASE);
    return function;
}

// The binder, reached from an entry with the record in %r10 and the slot in
// %r11 and the caller's arguments as the call left them. It keeps the six
// integer argument registers, %rax (a variadic call's count of vector
// registers) and %xmm0-7 around the C++ half, then jumps to the function:
// the function returns to the caller. On entry the stack is 8 below a
// 16-byte boundary (the caller's return address); seven pushes and 128
// bytes leave it on one, as the call needs.
asm(".pushsection .text\n"
    ".globl vlLazyEnter\n"
    ".hidden vlLazyEnter\n"
    ".type vlLazyEnter, @function\n"
    ".p2align 4\n"
    "vlLazyEnter:\n"
    "  .cfi_startproc\n"
    "  pushq %rdi\n"
    "  .cfi_adjust_cfa_offset 8\n"
    "  pushq %rsi\n"
    "  .cfi_adjust_cfa_offset 8\n"
    "  pushq %rdx\n"
    "  .cfi_adjust_cfa_offset 8\n"
    "  pushq %rcx\n"
    "  .cfi_adjust_cfa_offset 8\n"
    "  pushq %r8\n"
    "  .cfi_adjust_cfa_offset 8\n"
    "  pushq %r9\n"
    "  .cfi_adjust_cfa_offset 8\n"
    "  pushq %rax\n"
    "  .cfi_adjust_cfa_offset 8\n"
    "  subq $128, %rsp\n"
    "  .cfi_adjust_cfa_offset 128\n"
    "  movaps %xmm0, 0(%rsp)\n"
    "  movaps %xmm1, 16(%rsp)\n"
    "  movaps %xmm2, 32(%rsp)\n"
    "  movaps %xmm3, 48(%rsp)\n"
    "  movaps %xmm4, 64(%rsp)\n"
    "  movaps %xmm5, 80(%rsp)\n"
    "  movaps %xmm6, 96(%rsp)\n"
    "  movaps %xmm7, 112(%rsp)\n"
    "  movq %r10, %rdi\n"
    "  movq %r11, %rsi\n"
    "  call vlLazyBind\n"
    "  movq %rax, %r11\n"
    "  movaps 0(%rsp), %xmm0\n"
    "  movaps 16(%rsp), %xmm1\n"
    "  movaps 32(%rsp), %xmm2\n"
    "  movaps 48(%rsp), %xmm3\n"
    "  movaps 64(%rsp), %xmm4\n"
    "  movaps 80(%rsp), %xmm5\n"
    "  movaps 96(%rsp), %xmm6\n"
    "  movaps 112(%rsp), %xmm7\n"
    "  addq $128, %rsp\n"
    "  .cfi_adjust_cfa_offset -128\n"
    "  popq %rax\n"
    "  .cfi_adjust_cfa_offset -8\n"
    "  popq %r9\n"
    "  .cfi_adjust_cfa_offset -8\n"
    "  popq %r8\n"
    "  .cfi_adjust_cfa_offset -8\n"
    "  popq %rcx\n"
    "  .cfi_adjust_cfa_offset -8\n"
    "  popq %rdx\n"
    "  .cfi_adjust_cfa_offset -8\n"
    "  popq %rsi\n"
    "  .cfi_adjust_cfa_offset -8\n"
    "  popq %rdi\n"
    "  .cfi_adjust_cfa_offset -8\n"
    "  jmp *%r11\n"
    "  .cfi_endproc\n"
    ".size vlLazyEnter, .-vlLazyEnter\n"
    ".popsection\n");
