// Chunk fixtures in vlasm text: what the loader and the verifier must accept
// and what they must refuse, with the expected vmLoad status. Shared by the
// loader and verifier tests and by the fuzz seed-corpus generator.
//
// Most are the smallest valid program (RETURN r0 1) plus one line.
#pragma once

#include "vm/errcodes.h"

// One row of the table below, filled by position as name, text and expected status. All three
// members are plain data, so the whole table can be a compile-time constant and both the tests and
// the corpus generator can walk it without a VM.
struct ChunkFixture {
    // Names are made of lower-case letters, digits and underscores, so they work as file names
    // unchanged. A duplicate would make two fixtures share one corpus file, and the later one
    // would replace the earlier.
    const char* name;   // unique; also the corpus file name
    // The text ends at its first zero byte, so a zero meant for the chunk must be written as an
    // escape that the assembler decodes. That is why the table spells "\\0" and "\\x1b" with two
    // backslashes: C++ turns them into one backslash plus the letters, and vlasm does the rest.
    // With a single backslash, "\0" would cut the source short at that point.
    const char* text;   // vlasm source
    // When a text holds two defects, this is the code of the one met first, which pins down the
    // order of the checks. The signature_before_sizes entry has a bad signature and bad sizes and
    // expects ERR_BADSIGNATURE; eof_before_verifier has a frame of 251 and a cut chunk and expects
    // ERR_UNEXPECTEDEOF, because the verifier works only on a function that was read in full.
    int expected;       // 0: loads; otherwise the ERR code
};

// A macro and not a constant, because it is joined to the literal before it, and only literals can
// be joined that way. The leading newline is needed: without it ".byteorder 1" would run into
// "RETURN" on the same line. It supplies the closing RETURN that a function must end with, so
// entries about the last instruction or about empty code, such as last_not_return and empty_code,
// leave it out. It is undefined after the table so that it does not reach the including files.
#define VL_RET "\nRETURN r0 1"

// A function with a bit of everything, for the byte-order and round-trip
// tests and as a seed for the fuzzer.
inline constexpr const char* kRichProgram = R"(
.source "rich"
.upval outer
.line 1
.local a r0
        LOADK     r0 #1.5
        GETGLOBAL r1 "print"
        LOADNIL   r2 r3
        LOADK     r2 "with\0zero"
.line 2
        EQ        1 r0 #0
        JMP       skip
        NEWTABLE  r3 0x19 2
        CALL      r4 1 0
        SETLISTO  r3 0
skip:   SETLIST   r3 1
        CLOSURE   r4 adder
        CLOSURE   r5 holder
        MOVE      0 0
        GETUPVAL  0 0
        GETTABLE  r6 r3 "key"
        SELF      r6 r3 "method"
        CONCAT    r6 r0 r2
        TFORPREP  r6 tail
loop:   TFORLOOP  r6 0 1
        JMP       loop
tail:   LOADBOOL  r7 1 1
        LOADBOOL  r7 0 0
        FORLOOP   r7 tail
        GOSUB     sub
        RETURN    r0 0
sub:    RETURN    r0 0 1
.endlocal a
.const nil
.const #-0
.const #bits:0x7FF8000000000001
.const ""

.function adder
  .linedefined 7
  .params 2
  .upval base from local r0
  .line 8
  GETUPVAL r2 u0
  ADD      r2 r0 r1
  ADD      r2 r2 #1
  .function inner
    .upval outer from upval 0
    .vararg
    GETUPVAL r0 u0
    RETURN   r0 2
  .end
  CLOSURE  r3 inner
  RETURN   r2 2
.end

.function holder
  .source "other source"
  .upval
  .upval
  LOADK    r0 "inside"
  RETURN   r0 2
.end
)";

// Limits are mostly pinned from both sides, so a changed limit needs both entries changed. A frame
// of 250 loads and 251 does not; NEWTABLE takes 193 and 24 but neither 194 nor 25; TFORLOOP on r0
// fits 6 registers and not 5. Two parameters plus the vararg table need three slots, so
// params_fill_frame with 3 loads and vararg_table_over_frame with 2 is refused. Read the expected
// status and never the position: rk_constant_ok loads although it stands among the refused
// entries.
inline constexpr ChunkFixture kChunkFixtures[] = {
    // Accepted.
    {"minimal", "RETURN r0 1", 0},
    {"little_endian", ".byteorder 1" VL_RET, 0},
    {"byteorder_any_nonzero", ".byteorder 0x80" VL_RET, 0},
    {"testnumber_fraction", ".testnumber 31415926.9" VL_RET, 0},
    {"testnumber_integer", ".testnumber 31415926" VL_RET, 0},
    {"empty_string_record", ".source raw\"\\0\"\n.const \"\"" VL_RET, 0},
    {"string_terminator_ignored", ".source raw\"ab\\x01\"" VL_RET, 0},
    {"two_upvalues_no_names", ".function f\n.upval\n.upval\nRETURN r0 1\n.end\nCLOSURE r0 f\nMOVE 0 0\nMOVE 0 1" VL_RET, 0},
    {"main_with_upvalues", ".upval x\n.upval y\nGETUPVAL r0 u1\nSETUPVAL r0 u0" VL_RET, 0},
    {"jump_to_last", "JMP end\nend: RETURN r0 1", 0},
    {"call_open_then_setlisto", "NEWTABLE r0\nCALL r1 1 0\nSETLISTO r0 0" VL_RET, 0},
    {"call_open_then_return_open", "CALL r0 1 0\nRETURN r0 0", 0},
    {"frame_size_250", ".framesize 250" VL_RET, 0},
    {"gosub_return_any_b", "RETURN r0 300 1", 0},
    {"line_info_full", ".lines 3 4\nMOVE r0 r0" VL_RET, 0},
    {"newtable_largest", "NEWTABLE r0 193 24" VL_RET, 0},
    {"params_fill_frame", ".params 2\n.vararg\n.framesize 3" VL_RET, 0},
    {"tforloop_fits", ".framesize 6\nTFORLOOP r0 0 0\nJMP -1" VL_RET, 0},
    {"rich", kRichProgram, 0},

    // Loader errors, in the order the loader meets them.
    {"eof_empty", ".truncate 0" VL_RET, ERR_UNEXPECTEDEOF},
    {"eof_signature", ".truncate 2" VL_RET, ERR_UNEXPECTEDEOF},
    {"eof_header", ".truncate 16" VL_RET, ERR_UNEXPECTEDEOF},
    {"eof_string", ".source \"hello\"\n.truncate 27" VL_RET, ERR_UNEXPECTEDEOF},
    {"eof_code", ".truncate 59" VL_RET, ERR_UNEXPECTEDEOF},
    {"eof_before_verifier", ".framesize 251\n.truncate 60" VL_RET, ERR_UNEXPECTEDEOF},
    {"signature", ".signature \"\\x1bVLC\"" VL_RET, ERR_BADSIGNATURE},
    {"signature_text", ".signature \"retu\"" VL_RET, ERR_BADSIGNATURE},
    {"signature_before_sizes", ".signature \"\\x1bVL \"\n.sizes 4 4 4 6 8 8 9 8" VL_RET, ERR_BADSIGNATURE},
    {"size_b_field", ".sizes 4 4 4 6 8 8 9 8" VL_RET, ERR_VMMISMATCH},
    {"size_int", ".sizes 8 4 4 6 8 9 9 8" VL_RET, ERR_VMMISMATCH},
    {"size_number", ".sizes 4 4 4 6 8 9 9 4" VL_RET, ERR_VMMISMATCH},
    {"sizes_before_testnumber", ".sizes 4 4 4 6 8 9 9 4\n.testnumber 1" VL_RET, ERR_VMMISMATCH},
    {"testnumber_small", ".testnumber 3.0" VL_RET, ERR_UNKNUMFMT},
    {"testnumber_next", ".testnumber 31415927" VL_RET, ERR_UNKNUMFMT},
    {"testnumber_negative", ".testnumber -31415926.5" VL_RET, ERR_UNKNUMFMT},
    {"testnumber_nan", ".testnumber nan" VL_RET, ERR_UNKNUMFMT},
    {"testnumber_inf", ".testnumber inf" VL_RET, ERR_UNKNUMFMT},
    {"testnumber_huge", ".testnumber 1e300" VL_RET, ERR_UNKNUMFMT},
    {"testnumber_swapped", ".testnumber bits:0xB6099368E7F57D41" VL_RET, ERR_UNKNUMFMT},
    {"negative_linedefined", ".linedefined -1" VL_RET, ERR_BADINTEGER},
    {"negative_line", ".line -1" VL_RET, ERR_BADINTEGER},
    {"negative_code_count", ".count code -1" VL_RET, ERR_BADINTEGER},
    {"negative_local_start", ".local x -1 0" VL_RET, ERR_BADINTEGER},
    {"negative_local_end", ".local x 0 -7" VL_RET, ERR_BADINTEGER},
    {"negative_const_count", ".count consts -5" VL_RET, ERR_BADINTEGER},
    {"negative_before_eof", ".linedefined -1\n.truncate 30" VL_RET, ERR_BADINTEGER},
    {"upvalue_names_announced", ".count upvalnames 1" VL_RET, ERR_BADUPVALUES},
    {"upvalue_names_short", ".function f\n.upval a\n.upval b\n.count upvalnames 1\nRETURN r0 1\n.end\nCLOSURE r0 f\nMOVE 0 0\nMOVE 0 1" VL_RET, ERR_BADUPVALUES},
    {"upvalue_name_missing", ".upval raw\"\"" VL_RET, ERR_BADUPVALUES},
    {"const_type_7", ".const type 7" VL_RET, ERR_BADCONSTANT},
    {"const_type_boolean", ".const type 1" VL_RET, ERR_BADCONSTANT},
    {"const_string_missing", ".const raw\"\"" VL_RET, ERR_BADCONSTANT},
    {"local_name_missing", ".local raw\"\" 0 1" VL_RET, ERR_BADBYTECODE},
    {"nested_bad_code", ".function f\nMOVE r0 r0\n.end" VL_RET, ERR_BADBYTECODE},

    // Verifier prechecks.
    {"frame_size_251", ".framesize 251" VL_RET, ERR_BADBYTECODE},
    {"line_info_short", ".lines 1\nMOVE r0 r0" VL_RET, ERR_BADBYTECODE},
    {"line_info_long", ".lines 1 2" VL_RET, ERR_BADBYTECODE},
    {"empty_code", "", ERR_BADBYTECODE},
    {"empty_code_count", ".count code 0" VL_RET, ERR_BADBYTECODE},
    {"last_not_return", "RETURN r0 1\nMOVE r0 r0", ERR_BADBYTECODE},
    {"last_word_zero", ".word 0x00000000", ERR_BADBYTECODE},
    {"params_over_frame", ".params 3\n.framesize 2" VL_RET, ERR_BADBYTECODE},
    {"vararg_table_over_frame", ".params 2\n.vararg\n.framesize 2" VL_RET, ERR_BADBYTECODE},

    // Verifier: operands.
    {"opcode_43", ".word 0x0000002B" VL_RET, ERR_BADBYTECODE},
    {"opcode_63", ".word 0xFFFFFFFF" VL_RET, ERR_BADBYTECODE},
    {"a_over_frame", ".framesize 1\nMOVE r1 r0" VL_RET, ERR_BADBYTECODE},
    {"b_register_over_frame", ".framesize 2\nMOVE r0 r5" VL_RET, ERR_BADBYTECODE},
    {"rk_gap_register", ".framesize 1\nADD r0 r0 200" VL_RET, ERR_BADBYTECODE},
    {"rk_missing_constant", "ADD r0 k0 r0" VL_RET, ERR_BADBYTECODE},
    {"rk_constant_ok", "ADD r0 r0 #1" VL_RET, 0},
    {"bx_missing_constant", "LOADK r0 k0" VL_RET, ERR_BADBYTECODE},
    {"global_name_not_string", "GETGLOBAL r0 #1" VL_RET, ERR_BADBYTECODE},
    {"setglobal_name_nil", "SETGLOBAL r0 nil" VL_RET, ERR_BADBYTECODE},
    {"test_without_jump", "EQ 1 r0 r0\nMOVE r0 r0\nMOVE r0 r0" VL_RET, ERR_BADBYTECODE},
    {"test_at_end", "EQ 1 r0 r0" VL_RET, ERR_BADBYTECODE},
    {"loadbool_skip_past_end", "LOADBOOL r0 1 1" VL_RET, ERR_BADBYTECODE},
    {"getupval_none", "GETUPVAL r0 u0" VL_RET, ERR_BADBYTECODE},
    {"setupval_none", "SETUPVAL r0 u0" VL_RET, ERR_BADBYTECODE},
    {"getupval_beyond", ".upval x\nGETUPVAL r0 u1" VL_RET, ERR_BADBYTECODE},
    {"concat_c_constant", "CONCAT r0 r0 300" VL_RET, ERR_BADBYTECODE},
    {"concat_b_not_below_c", "CONCAT r0 r1 r1" VL_RET, ERR_BADBYTECODE},
    {"jump_to_code_size", "JMP 1" VL_RET, ERR_BADBYTECODE},
    {"jump_before_start", "JMP -2" VL_RET, ERR_BADBYTECODE},
    {"call_args_over_frame", ".framesize 2\nCALL r0 3 1" VL_RET, ERR_BADBYTECODE},
    {"call_results_over_frame", ".framesize 2\nCALL r0 1 4" VL_RET, ERR_BADBYTECODE},
    {"call_open_then_move", "CALL r0 1 0\nMOVE r1 r0" VL_RET, ERR_BADBYTECODE},
    {"call_open_then_closed_call", "CALL r0 1 0\nCALL r0 2 1" VL_RET, ERR_BADBYTECODE},
    {"return_over_frame", ".framesize 1\nRETURN r0 3", ERR_BADBYTECODE},
    {"setlist_over_frame", ".framesize 2\nSETLIST r0 1" VL_RET, ERR_BADBYTECODE},
    {"closure_no_function", "CLOSURE r0 0" VL_RET, ERR_BADBYTECODE},
    {"closure_capture_missing", ".function f\n.upval\n.upval\nRETURN r0 1\n.end\nCLOSURE r0 f" VL_RET, ERR_BADBYTECODE},
    {"closure_capture_wrong_op", ".function f\n.upval\nRETURN r0 1\n.end\nCLOSURE r0 f\nLOADNIL 0 0" VL_RET, ERR_BADBYTECODE},
    {"self_over_frame", ".framesize 1\nSELF r0 r0 \"m\"" VL_RET, ERR_BADBYTECODE},

    // Verifier: rules for what the interpreter would otherwise overrun.
    {"forloop_target_outside", "FORLOOP r0 5" VL_RET, ERR_BADBYTECODE},
    {"forloop_registers", ".framesize 2\nFORLOOP r0 -1" VL_RET, ERR_BADBYTECODE},
    {"tforprep_target_outside", "TFORPREP r0 -3" VL_RET, ERR_BADBYTECODE},
    {"tforprep_registers", ".framesize 1\nTFORPREP r0 0" VL_RET, ERR_BADBYTECODE},
    {"tforloop_registers", ".framesize 5\nTFORLOOP r0 0 0\nJMP -1" VL_RET, ERR_BADBYTECODE},
    {"newtable_array_overflow", "NEWTABLE r0 0x1FF 0" VL_RET, ERR_BADBYTECODE},
    {"newtable_array_cap", "NEWTABLE r0 194 0" VL_RET, ERR_BADBYTECODE},
    {"newtable_hash_cap", "NEWTABLE r0 0 25" VL_RET, ERR_BADBYTECODE},
};

#undef VL_RET
