// Shared libraries linked so that they cost nothing until used.
//
// A library that only some applets need (windows, pictures through the
// system's readers, fonts, vector paths, sound readers, the shape
// rasteriser) is not among the program's start-up libraries: the dynamic
// loader would map it and everything it needs and resolve their symbols in
// every run, an empty applet included. Instead each function the player
// calls is a small entry of our own, under the function's own name, that
// jumps through a slot. The slot first holds a binder, which opens the
// library (dlopen of the file name with the major version the build saw),
// looks the function up, puts it into the slot and jumps there with the
// caller's arguments untouched; every later call jumps straight through.
// The callers are ordinary calls of the library's declared functions.
//
// A library that cannot be opened: LoadLazyLibrary says so once on standard
// error, naming the file and the reason, and answers false from then on.
// The places where a library's use begins (its initialisation, its first
// object) call it and take their usual failure path; a call through an
// entry whose library cannot be had, which those places leave no way to,
// ends the program with the same message.
//
// x86-64 System V only: the binder keeps the argument registers (integer,
// vector, and %al of a variadic call) and the stack as the caller left
// them.
#pragma once

#include <atomic>

namespace vlhost {

struct LazyLibrary {
    const char* soname;
    std::atomic<int> state;  // 0 not tried yet, 1 open, -1 cannot be had
    void* handle;            // valid once state is 1
};

// One function's slot, in the entries' own data: where calls jump (the
// binder until the function is known) and the function's name.
struct LazySlot {
    void* target;
    const char* name;
};

// Opens the library unless it is open already. False when it cannot be had
// (said once on standard error).
bool LoadLazyLibrary(LazyLibrary* library);

}  // namespace vlhost

// Defines a library's record at namespace scope: VL_LAZY_LIBRARY(vlLazyX, "libX.so.6").
// The record has C linkage, so that the entries can name it.
#define VL_LAZY_LIBRARY(record, soname) \
    extern "C" {                        \
    constinit vlhost::LazyLibrary record{soname, {0}, nullptr}; \
    }

// Declares a record defined elsewhere.
#define VL_LAZY_LIBRARY_DECLARE(record) \
    extern "C" {                        \
    extern vlhost::LazyLibrary record;  \
    }

// The entry of one function of the library (its symbol name; a C++
// function by its mangled name). Hidden, so the program never exports it in
// place of the library's own.
#define VL_LAZY_FUNCTION(record, name)                       \
    asm(".pushsection .data.rel.local,\"aw\",@progbits\n"   \
        ".p2align 3\n"                                       \
        "vl_lazy_slot_" #name ":\n"                          \
        "  .quad vl_lazy_bind_" #name "\n"                   \
        "  .quad vl_lazy_name_" #name "\n"                   \
        ".popsection\n"                                      \
        ".pushsection .rodata.str1.1,\"aMS\",@progbits,1\n"  \
        "vl_lazy_name_" #name ": .asciz \"" #name "\"\n"     \
        ".popsection\n"                                      \
        ".pushsection .text\n"                               \
        ".globl " #name "\n"                                 \
        ".hidden " #name "\n"                                \
        ".type " #name ", @function\n"                       \
        ".p2align 4\n" #name                                 \
        ":\n"                                                \
        "  jmp *vl_lazy_slot_" #name "(%rip)\n"              \
        "vl_lazy_bind_" #name ":\n"                          \
        "  leaq vl_lazy_slot_" #name "(%rip), %r11\n"        \
        "  leaq " #record "(%rip), %r10\n"                   \
        "  jmp vlLazyEnter\n"                                \
        ".size " #name ", .-" #name "\n"                     \
        ".popsection\n")
