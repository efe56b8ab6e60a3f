// Configuration loading: HostConfig::Load of INI files with 1,000, 10,000 and 100,000 keys
// against inih parsing the same file into a std::map under the same composed keys, and the
// growth of each from 1,000 to 100,000 keys. Each load fills a fresh store, as the plug-in's
// first Init does, and frees it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "config/host_config.h"
#include "process_heap.h"

#ifdef KS_BENCH_HAVE_INIH
#include <ini.h>
#endif

namespace ks::bench {
namespace {

// A host's file is a few sections of a few keys; these grow it by sections of this size, so
// that both the number of sections and the number of keys grow with the file.
constexpr int kKeysPerSection = 100;

// Made once per size: sections "[section0042]" of keys "key07=value 7 of section 42".
const std::filesystem::path& IniFile(int64_t keys) {
    static std::map<int64_t, std::filesystem::path> files;
    auto found = files.find(keys);
    if (found != files.end()) {
        return found->second;
    }
    const std::filesystem::path path = ScratchFolder() / ("config-" + std::to_string(keys) + ".ini");
    std::ofstream out(path, std::ios::binary);
    char line[96];
    for (int64_t key = 0; key < keys; ++key) {
        const int64_t section = key / kKeysPerSection;
        if (key % kKeysPerSection == 0) {
            std::snprintf(line, sizeof line, "[section%04lld]\n", static_cast<long long>(section));
            out << line;
        }
        std::snprintf(line, sizeof line, "key%02lld=value %lld of section %lld\n",
                      static_cast<long long>(key % kKeysPerSection),
                      static_cast<long long>(key % kKeysPerSection), static_cast<long long>(section));
        out << line;
    }
    return files.emplace(keys, path).first->second;
}

void Finish(benchmark::State& state, std::size_t stored) {
    const int64_t keys = state.range(0);
    if (static_cast<int64_t>(stored) != keys) {
        Fail(state, "stored " + std::to_string(stored) + " keys of " + std::to_string(keys));
        return;
    }
    state.SetItemsProcessed(state.iterations() * keys);
    state.SetComplexityN(keys);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(IniFile(keys)));
}

void ModuleLoad(benchmark::State& state) {
    const std::u16string path = IniFile(state.range(0)).u16string();
    std::size_t stored = 0;
    for (auto _ : state) {
        HostConfig config;
        config.Load(path.c_str());
        stored = config.Entries().size();
        benchmark::DoNotOptimize(stored);
    }
    Finish(state, stored);
}

#ifdef KS_BENCH_HAVE_INIH
int StoreValue(void* user, const char* section, const char* name, const char* value) {
    auto& entries = *static_cast<std::map<std::string, std::string>*>(user);
    std::string key = section;
    key += '.';
    key += name;
    entries[std::move(key)] = value;
    return 1;
}

void InihLoad(benchmark::State& state) {
    const std::string path = IniFile(state.range(0)).string();
    std::size_t stored = 0;
    for (auto _ : state) {
        std::map<std::string, std::string> entries;
        if (ini_parse(path.c_str(), StoreValue, &entries) != 0) {
            Fail(state, "inih could not parse the file");
            return;
        }
        stored = entries.size();
        benchmark::DoNotOptimize(stored);
    }
    Finish(state, stored);
}

// Both loads of one size side by side; each store is freed inside its own batch, as in the
// benchmarks of one side.
void LoadsSideBySide(benchmark::State& state) {
    const std::filesystem::path& file = IniFile(state.range(0));
    const std::u16string widePath = file.u16string();
    const std::string path = file.string();
    const auto module = [&] {
        HostConfig config;
        config.Load(widePath.c_str());
        benchmark::DoNotOptimize(config.Entries().size());
        return std::string();
    };
    const auto inih = [&] {
        std::map<std::string, std::string> entries;
        ini_parse(path.c_str(), StoreValue, &entries);
        benchmark::DoNotOptimize(entries.size());
        return std::string();
    };
    SideBySide(state, 1, "inih_ns", module, inih);
}

// The file of keys keys under count names, made once: a load that reads the file the load
// before it read finds it in the processor's caches, which no host's load does.
const std::vector<std::filesystem::path>& IniFileCopies(int64_t keys, int count) {
    static std::map<int64_t, std::vector<std::filesystem::path>> made;
    std::vector<std::filesystem::path>& copies = made[keys];
    while (copies.size() < static_cast<std::size_t>(count)) {
        std::filesystem::path copy = IniFile(keys);
        copy += "." + std::to_string(copies.size());
        std::filesystem::copy_file(IniFile(keys), copy, std::filesystem::copy_options::overwrite_existing);
        copies.push_back(copy);
    }
    return copies;
}

// Loads of one size, each timed on its own, and the page faults they took. A load's time is
// the median of them: on a shared machine a pause of a few milliseconds now and then lands on
// one load or another, and would move a mean of a hundred loads of 0.2 ms by a quarter.
struct Loads {
    std::vector<double> seconds;
    uint64_t faults = 0;
    // fresh: the load starts from a heap that gave its free memory back to the kernel.
    template <class Load>
    void Add(bool fresh, Load&& load) {
        if (fresh) {
            ReturnFreeMemory();
        }
        const uint64_t faultsBefore = MinorFaults();
        const Clock::time_point start = Clock::now();
        load();
        const Clock::time_point end = Clock::now();
        faults += MinorFaults() - faultsBefore;
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    double Seconds() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t half = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
    }
    double Faults() const { return static_cast<double>(faults) / static_cast<double>(seconds.size()); }
};

// What one side's loads of the two sizes come to, in each of the two states of the heap.
struct Growths {
    Loads small;
    Loads large;
    Loads freshSmall;
    Loads freshLarge;
    // Kept memory: large loads after one that is not timed, then the small loads, each
    // finding the memory of the load before. Then the same from fresh memory for each load.
    template <class LoadLarge, class LoadSmall>
    void Measure(int largeLoads, int smallLoads, LoadLarge&& loadLarge, LoadSmall&& loadSmall) {
        loadLarge();
        for (int i = 0; i < largeLoads; ++i) {
            large.Add(false, loadLarge);
        }
        for (int i = 0; i < smallLoads; ++i) {
            small.Add(false, [&] { loadSmall(i); });
        }
        for (int i = 0; i < largeLoads; ++i) {
            freshLarge.Add(true, loadLarge);
        }
        for (int i = 0; i < smallLoads; ++i) {
            freshSmall.Add(true, [&] { loadSmall(i); });
        }
    }
    // The time of one large load over that of one small load (the large file has 100 times
    // the keys, so 100 is linear), and the page faults of one load from fresh memory.
    void Report(benchmark::State& state, const std::string& side) const {
        state.counters[side + "_growth"] = large.Seconds() / small.Seconds();
        state.counters[side + "_growth_fresh"] = freshLarge.Seconds() / freshSmall.Seconds();
        state.counters[side + "_faults_small"] = freshSmall.Faults();
        state.counters[side + "_faults_large"] = freshLarge.Faults();
    }
};

// The growth from 1,000 to 100,000 keys (100 for a linear load), measured within one benchmark
// as the ratios are: loads of the large file and of the small one alternate, each timed on its
// own, for the module and for inih, and which side goes first alternates too.
//
// What a load costs depends on whether the allocator still holds memory from an earlier load,
// and left to the allocator's heuristics that depends on what else happens to sit in the heap:
// the same code gave a growth of 110 in one process and 180 in the next. So the program makes
// the allocator keep what is freed (KeepFreeMemory), and each size is measured in the two
// states that are the same for both: with the memory kept, each load finding that of the load
// before, as the loads of one size in a loop do; and from fresh memory, a heap that gave all
// its free memory back, as a host's first Init finds it, paying the kernel for every page.
// Each small load reads a copy of its own, as every large one does by its size.
void Growth(benchmark::State& state) {
    constexpr int kLargeLoads = 5;
    constexpr int kSmallLoads = 100;
    std::vector<std::u16string> smallWide;
    std::vector<std::string> smallPath;
    for (const std::filesystem::path& copy : IniFileCopies(1000, kSmallLoads)) {
        smallWide.push_back(copy.u16string());
        smallPath.push_back(copy.string());
    }
    const std::u16string largeWide = IniFile(100000).u16string();
    const std::string largePath = IniFile(100000).string();
    auto module = [](const std::u16string& path) {
        HostConfig config;
        config.Load(path.c_str());
        benchmark::DoNotOptimize(config.Entries().size());
    };
    auto inih = [](const std::string& path) {
        std::map<std::string, std::string> entries;
        ini_parse(path.c_str(), StoreValue, &entries);
        benchmark::DoNotOptimize(entries.size());
    };
    Growths moduleSide;
    Growths inihSide;
    auto measureModule = [&] {
        moduleSide.Measure(
            kLargeLoads, kSmallLoads, [&] { module(largeWide); },
            [&](int i) { module(smallWide[static_cast<std::size_t>(i)]); });
    };
    auto measureInih = [&] {
        inihSide.Measure(
            kLargeLoads, kSmallLoads, [&] { inih(largePath); },
            [&](int i) { inih(smallPath[static_cast<std::size_t>(i)]); });
    };
    bool moduleFirst = true;
    for (auto _ : state) {
        if (moduleFirst) {
            measureModule();
            measureInih();
        } else {
            measureInih();
            measureModule();
        }
        moduleFirst = !moduleFirst;
    }
    moduleSide.Report(state, "module");
    inihSide.Report(state, "inih");
}
#endif

void Sizes(benchmark::internal::Benchmark* bench) {
    bench->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(ModuleLoad)->Name("config/module")->Apply(Sizes);
#ifdef KS_BENCH_HAVE_INIH
BENCHMARK(InihLoad)->Name("config/inih")->Apply(Sizes);
BENCHMARK(LoadsSideBySide)
    ->Name("config/paired")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Growth)->Name("config/growth")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
}  // namespace ks::bench

int main(int argc, char** argv) {
    const auto prepare = [] {
#ifndef KS_BENCH_HAVE_INIH
        std::fprintf(stderr, "inih was not found when this was built: only the module is measured\n");
#endif
        ks::bench::KeepFreeMemory();
        return true;
    };
    return ks::bench::Main(argc, argv, prepare);
}
