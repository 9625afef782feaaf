// Shared by the Google Benchmark programs that compare several
// implementations of one operation: each operation is a row, each
// implementation a benchmark named "<operation>/<implementation>", and the
// rows keep the order they were registered in for the summary.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace benchutil {

struct Row {
    std::string op;  // e.g. "scale_nearest 640x480>1920x1080"
    std::vector<std::string> impls;
};

class Rows {
public:
    explicit Rows(benchmark::TimeUnit unit) : unit_(unit) {}

    void Add(const std::string& op, const std::string& impl, std::function<void(benchmark::State&)> fn) {
        if (rows_.empty() || rows_.back().op != op) rows_.push_back({op, {}});
        rows_.back().impls.push_back(impl);
        benchmark::RegisterBenchmark((op + "/" + impl).c_str(), [fn](benchmark::State& st) { fn(st); })->Unit(unit_);
    }
    const std::vector<Row>& all() const { return rows_; }

private:
    benchmark::TimeUnit unit_;
    std::vector<Row> rows_;
};

}  // namespace benchutil
