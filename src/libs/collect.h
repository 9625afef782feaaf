// Reads that collect what their source sends into one script string:
// ReceiveData's string forms, FileToString, ReadLine, and a DownloadFile
// body in memory. The source chooses how much comes, so each of them checks
// every growth against the most a string holds, and fails with ERR_MEM as
// soon as its bytes pass it, before it takes more memory for them.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes one read collects: UINT32_MAX, the most a script string
// holds. Tests lower it to see the check work at a size they can afford.
extern uint64_t CollectLimit;

// True when `have` collected bytes and n more stay within CollectLimit.
inline bool CollectFits(uint64_t have, uint64_t n) { return have <= CollectLimit && n <= CollectLimit - have; }

// Bytes collected in one block (malloc) that grows geometrically, so a
// large read is copied a bounded number of times, and no further than the
// limit and the piece being read.
class vlCollector {
public:
    vlCollector() = default;
    vlCollector(const vlCollector&) = delete;
    vlCollector& operator=(const vlCollector&) = delete;
    ~vlCollector();

    // Room for a piece of n more bytes at the end, or NULL when memory runs
    // out. Commit then counts what was written there: false when the bytes
    // collected now pass the limit (the caller gives ERR_MEM), so a source
    // of exactly the limit's size still fits.
    uint8_t* Room(size_t n);
    bool Commit(size_t n);
    // Room, copy and Commit; false (and nothing taken) when the bytes would
    // pass the limit or memory runs out.
    bool Append(const void* bytes, size_t n);

    const char* data() const { return data_ != nullptr ? data_ : ""; }
    size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
