// Configuration loading: HostConfig::Load of INI files with 1,000, 10,000 and 100,000 keys
// against inih parsing the same file into a std::map under the same composed keys, and the
// growth of each from 1,000 to 100,000 keys. Each load fills a fresh store, as the plug-in's
// first Init does, and frees it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_support.h"
#include "config/host_config.h"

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

// The growth from 1,000 to 100,000 keys (100 for a linear load), measured within one benchmark
// as the ratios are: two loads of the large file and a hundred of the small one alternate, each
// timed on its own, for the module and for inih. The first large load comes after small ones
// and so pays for memory that the process does not hold yet (as a host's first Init does);
// the second finds what the first left behind, as every load of a benchmark of one size does.
void Growth(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kSmallLoads = 100;
    const std::filesystem::path& small = IniFile(1000);
    const std::filesystem::path& large = IniFile(100000);
    const std::u16string smallWide = small.u16string();
    const std::u16string largeWide = large.u16string();
    const std::string smallPath = small.string();
    const std::string largePath = large.string();
    struct Side {
        Clock::duration small{};
        Clock::duration firstLarge{};
        Clock::duration secondLarge{};
        // Time of one large load over that of one small load.
        static double Growth(Clock::duration largeTime, Clock::duration smallTime) {
            return std::chrono::duration<double>(largeTime) / std::chrono::duration<double>(smallTime) *
                   kSmallLoads;
        }
    };
    auto timed = [](Clock::duration& total, auto&& load) {
        const Clock::time_point start = Clock::now();
        load();
        total += Clock::now() - start;
    };
    auto measure = [&](Side& side, auto&& loadLarge, auto&& loadSmall) {
        timed(side.firstLarge, loadLarge);
        timed(side.secondLarge, loadLarge);
        timed(side.small, [&] {
            for (int i = 0; i < kSmallLoads; ++i) {
                loadSmall();
            }
        });
    };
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
    Side moduleSide;
    Side inihSide;
    for (auto _ : state) {
        measure(
            moduleSide, [&] { module(largeWide); }, [&] { module(smallWide); });
        measure(
            inihSide, [&] { inih(largePath); }, [&] { inih(smallPath); });
    }
    state.counters["module_growth"] = Side::Growth(moduleSide.secondLarge, moduleSide.small);
    state.counters["inih_growth"] = Side::Growth(inihSide.secondLarge, inihSide.small);
    state.counters["module_growth_first"] = Side::Growth(moduleSide.firstLarge, moduleSide.small);
    state.counters["inih_growth_first"] = Side::Growth(inihSide.firstLarge, inihSide.small);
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
        return true;
    };
    return ks::bench::Main(argc, argv, prepare);
}
