// RatingBench: the benchmark suite (Google Benchmark). Every figure of the
// engine is measured side by side with its floor - the very statements the
// engine ran, with the same values in the same order, run directly through
// the SQLite C API - engine and floor alternating in the same process.
//
// Workloads: startup (Initialize on the generated catalogue), RatePeriod per
// kind over a fixed random sample of services (kind1 balance postings, kind2
// one-time charges, kind3 periodic charges with quantity tiers, kind4-period
// usage charged for the period, kind4-day usage charged by day), and thread
// scaling of kind3 (each thread its own Main and connection). With
// RATING_PG_URL set, start-up and the kinds again on PostgreSQL, against a
// floor that replays the same statements through libpq (PostgresFloor.h);
// there the round trips per call, counted from libpq's protocol trace, are
// the figure that counts.
//
// Each round of a workload runs inside a host transaction that is rolled back
// at its end, on both sides, so every round sees the same data (the usage
// flags and balance postings of a round are undone).
//
// Flags (besides Google Benchmark's): --db=PATH (the generated SQLite file),
// --customers=N --seed=S (and --rates, --usage-rows, --heavy-rows,
// --heavy-share: the options it was generated with), --settings=FILE,
// --sample=N (services per workload), --threads=1,2,4 (default: powers of two
// up to the cores, and the core count), --pg-customers=N; --profile=WORKLOAD
// --rounds=N runs only the engine rounds of one workload (for a profiler;
// --profile=floor-WORKLOAD runs its floor rounds instead, --profile=pg-KIND
// the engine's rounds of a PostgreSQL workload);
// --memstatus=1 keeps SQLite's memory statistics (off by default: their
// process-wide mutex serialises the threads); --unlocked=0 leaves out the
// threads-unlocked workloads (see the page-memory lock below).
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <rating/Main.h>

#include "GenerateCommand.h"
#include "Recording.h"
#include "data/modDBRate.h"
#include "db/SqliteDatabase.h"

#if defined(RATING_WITH_POSTGRES) && __has_include("db/PostgresDatabase.h")
#include <libpq-fe.h>

#include "PostgresFloor.h"
#include "db/PostgresDatabase.h"
#define RATING_BENCH_POSTGRES 1
#endif

#ifndef RATING_SOURCE_DIR
#define RATING_SOURCE_DIR "."
#endif

namespace rating::bench {
namespace {

using Clock = std::chrono::steady_clock;
using cli::Call;

struct Options {
    std::string db;
    std::string settings = RATING_SOURCE_DIR "/examples/demo/rating.ini";
    int64_t customers = 20000;
    uint64_t seed = 1;
    int sample = 256;
    std::vector<int> threads;
    std::string pgUrl;
    int64_t pgCustomers = 2000;
    cli::GenerateOptions generated;  // the other options the database was generated with
};
Options options;

// ---------------------------------------------------------------------------
// SQLite's page-memory lock. A statement that opens a transient table (the IN
// lists of the service statements do) takes SQLite's process-wide page-memory
// mutex (SQLITE_MUTEX_STATIC_PMEM) four times per execution, to count the
// pages it allocates. On many threads that one lock, not the engine nor the
// file, bounds the rate of the floor and of the engine alike. With no
// SQLITE_CONFIG_PAGECACHE buffer, as here, it guards only those page-cache
// statistics. The threads-unlocked workloads run with it skipped, to show how
// the engine scales where the database does: a measurement aid (the
// statistics race), not a setting for a host.
namespace pmem {
sqlite3_mutex_methods builtin;
sqlite3_mutex* lock = nullptr;
// Changed only while no thread is inside SQLite.
std::atomic<bool> skipped{false};

sqlite3_mutex* alloc(int type) {
    sqlite3_mutex* m = builtin.xMutexAlloc(type);
    if (type == SQLITE_MUTEX_STATIC_PMEM) lock = m;
    return m;
}
bool skip(sqlite3_mutex* m) { return m == lock && skipped.load(std::memory_order_relaxed); }
void enter(sqlite3_mutex* m) {
    if (!skip(m)) builtin.xMutexEnter(m);
}
int tryEnter(sqlite3_mutex* m) { return skip(m) ? SQLITE_OK : builtin.xMutexTry(m); }
void leave(sqlite3_mutex* m) {
    if (!skip(m)) builtin.xMutexLeave(m);
}

// Wraps SQLite's own mutexes, before SQLite is first used; false if it
// cannot (the lock then stays as it is).
bool install() {
    if (sqlite3_initialize() != SQLITE_OK || sqlite3_shutdown() != SQLITE_OK) return false;
    if (sqlite3_config(SQLITE_CONFIG_GETMUTEX, &builtin) != SQLITE_OK || !builtin.xMutexAlloc) return false;
    sqlite3_mutex_methods wrapped = builtin;
    wrapped.xMutexAlloc = alloc;
    wrapped.xMutexEnter = enter;
    wrapped.xMutexTry = tryEnter;
    wrapped.xMutexLeave = leave;
    return sqlite3_config(SQLITE_CONFIG_MUTEX, &wrapped) == SQLITE_OK;
}

// Skips the lock for its lifetime.
struct Skipped {
    explicit Skipped(bool on) : on_(on) {
        if (on_) skipped = true;
    }
    ~Skipped() {
        if (on_) skipped = false;
    }
    Skipped(const Skipped&) = delete;
    Skipped& operator=(const Skipped&) = delete;
    bool on_;
};
}  // namespace pmem

// ---------------------------------------------------------------------------
// Figures collected for the summary.

struct Figures {
    double engineUs = 0, floorUs = 0;        // mean per call
    double engineMedian = 0, engineP99 = 0;  // per call
    double floorMedian = 0, floorP99 = 0;
    double statements = 0, prepares = 0, floorPrepares = 0;
    double scaling = 0, floorScaling = 0;  // thread workloads: see BM_Threads
    int threads = 0;                       // thread workloads: the number of threads
    int64_t calls = 0;
    int64_t failures = 0;
    double candidates = 0;
    bool hasFloor = true;
    bool hasRoundTrips = false;  // PostgreSQL workloads: round trips per call
    double roundTrips = 0, floorRoundTrips = 0;
    std::string note;
};
std::vector<std::string> order;
std::map<std::string, Figures> results;

Figures& figures(const std::string& name) {
    if (!results.count(name)) order.push_back(name);
    return results[name];
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(
        v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - (p > 0 ? 1 : 0));
    return v[i];
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// ---------------------------------------------------------------------------
// The engine side: a Main on the calling thread with its own connection.

struct CallOutcome {
    bool ok = true;
    bool raised = false;
};

CallOutcome rate(Main& main, const Call& c) {
    int16_t unused = c.unused_free_days;
    std::vector<std::string> records;
    try {
        const std::string e =
            main.RatePeriod(c.customer_key, c.currency, c.service_key, c.service_id, c.service_type,
                            c.service_period, c.package, c.promotion, c.service_start, c.service_end,
                            c.post_date, c.period_end_day, c.period_start, c.period_end, c.total_days,
                            c.rate_item_type, c.prepaid, c.new_service, unused, records);
        benchmark::DoNotOptimize(records.data());
        return {e.empty(), false};
    } catch (const Error&) {
        return {false, true};
    }
}

// The host transaction of a round: deferred, so rounds that only read take no write lock.
template <typename Db>
void begin(Db& db) {
    db.executeScript("BEGIN");
}
template <typename Db>
void rollback(Db& db) {
    db.executeScript("ROLLBACK");
}

// Db: SqliteDatabase, or PostgresDatabase (the path is then the URL).
template <typename Db>
struct EngineOn {
    std::shared_ptr<Db> db;
    Main main;
    int64_t failures = 0;

    explicit EngineOn(const std::string& path) : db(std::make_shared<Db>(path)) {
        const std::string e = main.Initialize(db, options.settings, "bench");
        if (!e.empty()) throw std::runtime_error("Initialize failed: " + e);
    }
    // One round; returns the time of the calls (the host's BEGIN and ROLLBACK excluded).
    double round(const std::vector<Call>& calls, std::vector<double>* perCall) {
        begin(*db);
        double total = 0;
        for (const Call& c : calls) {
            const auto t0 = Clock::now();
            const CallOutcome r = rate(main, c);
            const double t = us(Clock::now() - t0);
            total += t;
            if (perCall) perCall->push_back(t);
            if (!r.ok) ++failures;
        }
        rollback(*db);
        return total;
    }
};
using Engine = EngineOn<SqliteDatabase>;

// F: Floor (SQLite), or PostgresFloor (the path is then the URL).
template <typename F>
struct FloorOn {
    F floor;
    std::vector<typename F::Compiled> calls;
    uint64_t checksum = 0;

    FloorOn(const std::string& path, const std::vector<Trace>& traces) : floor(path) {
        for (const Trace& t : traces) calls.push_back(floor.compile(t));
    }
    double round(std::vector<double>* perCall) {
        floor.exec("BEGIN");
        double total = 0;
        for (const auto& c : calls) {
            const auto t0 = Clock::now();
            checksum += floor.run(c);
            const double t = us(Clock::now() - t0);
            total += t;
            if (perCall) perCall->push_back(t);
        }
        floor.exec("ROLLBACK");
        return total;
    }
};
using FloorSide = FloorOn<Floor>;

// Records what each call runs, in a thread of its own (fresh component
// state): Initialize, one warm round, then the recorded round, so the traces
// are those of the steady state the measurement sees.
struct Recorded {
    Trace startup;
    std::vector<Trace> calls;
    int64_t failures = 0;
    double candidates = 0;  // candidate rate items per call
};

template <typename Db = SqliteDatabase>
Recorded record(const std::string& path, const std::vector<Call>& calls) {
    Recorded out;
    std::exception_ptr error;
    std::thread t([&] {
        try {
            auto inner = std::make_shared<Db>(path);
            auto db = std::make_shared<RecordingDatabase>(inner);
            Main main;
            db->record(&out.startup);
            const std::string e = main.Initialize(db, options.settings, "bench");
            db->record(nullptr);
            if (!e.empty()) throw std::runtime_error("Initialize failed: " + e);
            for (int pass = 0; pass < 2; ++pass) {
                begin(*inner);
                for (const Call& c : calls) {
                    Trace trace;
                    if (pass == 1) db->record(&trace);
                    if (!rate(main, c).ok && pass == 1) ++out.failures;
                    db->record(nullptr);
                    if (pass == 1) {
                        out.calls.push_back(std::move(trace));
                        out.candidates += CandidateRateItems().count();
                    }
                }
                rollback(*inner);
            }
        } catch (...) {
            error = std::current_exception();
        }
    });
    t.join();
    if (error) std::rethrow_exception(error);
    if (!calls.empty()) out.candidates /= static_cast<double>(calls.size());
    return out;
}

// ---------------------------------------------------------------------------
// Workloads.

struct Workload {
    std::string name;
    std::vector<Call> calls;
    Recorded recorded;
    double statements = 0;  // per call, from the traces
};

std::vector<cli::GeneratedService> services;
std::vector<std::unique_ptr<Workload>> workloads;
std::unique_ptr<Engine> engine;  // the main thread's engine
double mainThreadHeapMb = 0;     // heap the main thread's Initialize kept

std::vector<Call> sampleCalls(const std::vector<cli::GeneratedService>& from,
                              const std::function<bool(const cli::GeneratedService&)>& keep,
                              const std::string& kind, bool prepaid, size_t count, size_t offset,
                              uint64_t seed) {
    std::vector<size_t> eligible;
    for (size_t i = 0; i < from.size(); ++i)
        if (from[i].status != 'C' && keep(from[i])) eligible.push_back(i);
    std::mt19937_64 rng(seed);
    for (size_t i = eligible.size(); i > 1; --i) std::swap(eligible[i - 1], eligible[rng() % i]);
    std::vector<Call> calls;
    for (size_t i = offset; i < eligible.size() && calls.size() < count; ++i)
        calls.push_back(cli::billingCall(from[eligible[i]], kind, prepaid));
    return calls;
}

struct KindSpec {
    const char* name;
    const char* kind;
    bool prepaid;
    std::function<bool(const cli::GeneratedService&)> keep;
};
const std::vector<KindSpec>& kindSpecs() {
    static const std::vector<KindSpec> k = {
        {"kind1", "1", true, [](const cli::GeneratedService& s) { return s.balances; }},
        {"kind2", "2", true, [](const cli::GeneratedService&) { return true; }},
        {"kind3", "3", true, [](const cli::GeneratedService&) { return true; }},
        // Services without a package match the maps of every package of their type.
        {"kind3-wide", "3", true, [](const cli::GeneratedService& s) { return s.package.empty(); }},
        {"kind4-period", "4", false,
         [](const cli::GeneratedService& s) { return s.usageRows > 0 && !s.usageByDay; }},
        {"kind4-day", "4", false,
         [](const cli::GeneratedService& s) { return s.usageRows > 0 && s.usageByDay; }},
    };
    return k;
}

void summarise(Workload& w) {
    double statements = 0;
    for (const Trace& t : w.recorded.calls) statements += static_cast<double>(statementCount(t));
    const double n = std::max<double>(1, static_cast<double>(w.recorded.calls.size()));
    w.statements = statements / n;
}

void BM_Startup(benchmark::State& state, const Workload* w) {
    std::vector<double> engineMs, floorMs;
    // Initialize prepares each table read once: so does the floor.
    Trace startupTrace = w->recorded.startup;
    for (Op& op : startupTrace) op.textChanges = true;
    FloorSide floor(options.db, {startupTrace});
    for (auto _ : state) {
        // A new thread has a fresh component state: Initialize loads every table.
        double ms = 0;
        std::thread t([&] {
            auto db = std::make_shared<SqliteDatabase>(options.db);
            Main main;
            const auto t0 = Clock::now();
            const std::string e = main.Initialize(db, options.settings, "bench");
            ms = us(Clock::now() - t0) / 1000.0;
            if (!e.empty()) std::cerr << "Initialize failed: " << e << '\n';
        });
        t.join();
        engineMs.push_back(ms);
        const auto f0 = Clock::now();
        floor.checksum += floor.floor.run(floor.calls[0]);
        floorMs.push_back(us(Clock::now() - f0) / 1000.0);
        state.SetIterationTime(ms / 1000.0);
    }
    Figures& f = figures("startup");
    f.calls = static_cast<int64_t>(engineMs.size());
    f.engineUs = percentile(engineMs, 0.5) * 1000.0;
    f.floorUs = percentile(floorMs, 0.5) * 1000.0;
    f.engineMedian = f.engineUs;
    f.engineP99 = percentile(engineMs, 1.0) * 1000.0;
    f.floorMedian = f.floorUs;
    f.floorP99 = percentile(floorMs, 1.0) * 1000.0;
    f.statements = static_cast<double>(statementCount(w->recorded.startup));
    f.prepares = f.statements;
    f.floorPrepares = f.statements;
    std::ostringstream note;
    note.setf(std::ios::fixed);
    note.precision(1);
    long rssKb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) rssKb = std::atol(line.c_str() + 6);
    note << "heap held by one thread's tables " << mainThreadHeapMb << " MB, process peak RSS "
         << rssKb / 1024.0 << " MB";
    f.note = note.str();
    state.counters["engine_ms"] = f.engineUs / 1000.0;
    state.counters["floor_ms"] = f.floorUs / 1000.0;
    state.counters["heap_MB"] = mainThreadHeapMb;
}

void BM_Kind(benchmark::State& state, Workload* w) {
    FloorSide floor(options.db, w->recorded.calls);
    // One warm round each before measuring.
    engine->round(w->calls, nullptr);
    floor.round(nullptr);
    std::vector<double> e, f;
    double engineTotal = 0, floorTotal = 0;
    const uint64_t prepared0 = engine->db->preparedStatementCount();
    const uint64_t floorPrepared0 = floor.floor.prepares();
    const int64_t failures0 = engine->failures;
    int64_t rounds = 0;
    for (auto _ : state) {
        // Alternate which side goes first.
        double te = 0;
        if (rounds % 2 == 0) {
            te = engine->round(w->calls, &e);
            floorTotal += floor.round(&f);
        } else {
            floorTotal += floor.round(&f);
            te = engine->round(w->calls, &e);
        }
        engineTotal += te;
        ++rounds;
        state.SetIterationTime(te / 1e6);
    }
    const double calls = static_cast<double>(rounds) * static_cast<double>(w->calls.size());
    Figures& r = figures(w->name);
    r.calls = static_cast<int64_t>(calls);
    r.engineUs = engineTotal / calls;
    r.floorUs = floorTotal / calls;
    r.engineMedian = percentile(e, 0.5);
    r.engineP99 = percentile(e, 0.99);
    r.floorMedian = percentile(f, 0.5);
    r.floorP99 = percentile(f, 0.99);
    r.statements = w->statements;
    // The adapter's statement preparations (its savepoint and transaction commands included).
    r.prepares = static_cast<double>(engine->db->preparedStatementCount() - prepared0) / calls;
    r.floorPrepares = static_cast<double>(floor.floor.prepares() - floorPrepared0) / calls;
    r.failures = (engine->failures - failures0) / std::max<int64_t>(1, rounds);
    r.candidates = w->recorded.candidates;
    state.counters["engine_us"] = r.engineUs;
    state.counters["floor_us"] = r.floorUs;
    state.counters["ratio"] = r.floorUs > 0 ? r.engineUs / r.floorUs : 0;
    state.counters["stmts"] = r.statements;
    state.counters["prepares"] = r.prepares;
    state.counters["items_per_second"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
}

// Thread scaling of kind3: each thread its own Main and connection, its own
// services; engine phases and floor phases alternate, all threads together.
// The second argument 1 runs it with SQLite's page-memory lock skipped.
//
// The slices of services differ in cost (one may hold a customer of many
// services), so a thread's speed is taken against its own slice rated alone,
// just before and just after (the mean of the two: the machine's load
// drifts): the scaling is the sum over the threads of (per-call time alone /
// per-call time among n), n when nothing slows the threads down.
struct ThreadSlice {
    std::vector<Call> calls;
    Recorded recorded;
};
std::vector<ThreadSlice> slices;

// The time per call of a slice rated alone, engine and floor.
struct SoloTimes {
    double engineUs = 0, floorUs = 0;
};

// Rates the first n slices alone on one thread, engine and floor alternating.
std::vector<SoloTimes> measureSolo(int n) {
    std::vector<SoloTimes> times(static_cast<size_t>(n));
    std::exception_ptr error;
    std::thread solo([&] {
        try {
            Engine eng(options.db);
            for (int t = 0; t < n; ++t) {
                const ThreadSlice& slice = slices[static_cast<size_t>(t)];
                FloorSide flo(options.db, slice.recorded.calls);
                eng.round(slice.calls, nullptr);
                flo.round(nullptr);
                // Rounds of one side for 0.1 s: adds their time and their number.
                const auto timed = [](auto&& round, double& total, int64_t& count) {
                    for (const auto t0 = Clock::now(); us(Clock::now() - t0) < 100000; ++count)
                        total += round();
                };
                double engineUs = 0, floorUs = 0;
                int64_t engineRounds = 0, floorRounds = 0;
                for (int p = 0; p < 2; ++p) {
                    timed([&] { return eng.round(slice.calls, nullptr); }, engineUs, engineRounds);
                    timed([&] { return flo.round(nullptr); }, floorUs, floorRounds);
                }
                times[static_cast<size_t>(t)] = SoloTimes{
                    engineUs / (static_cast<double>(engineRounds) * static_cast<double>(slice.calls.size())),
                    floorUs / (static_cast<double>(floorRounds) * static_cast<double>(flo.calls.size()))};
            }
        } catch (...) {
            error = std::current_exception();
        }
    });
    solo.join();
    if (error) std::rethrow_exception(error);
    return times;
}

void BM_Threads(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool unlocked = state.range(1) != 0;
    const pmem::Skipped skipped(unlocked);
    const std::vector<SoloTimes> before = measureSolo(n);
    const double phaseSeconds = 0.6;
    const int phases = 4;  // engine, floor, engine, floor
    std::vector<int64_t> engineCalls(static_cast<size_t>(n)), floorCalls(static_cast<size_t>(n));
    std::vector<double> engineUs(static_cast<size_t>(n)), floorUs(static_cast<size_t>(n));
    double engineWall = 0, floorWall = 0;
    for (auto _ : state) {
        std::barrier sync(n + 1);
        std::atomic<bool> stop{false};
        std::vector<std::thread> pool;
        std::exception_ptr error;
        for (int t = 0; t < n; ++t) {
            pool.emplace_back([&, t] {
                try {
                    Engine eng(options.db);
                    FloorSide flo(options.db, slices[static_cast<size_t>(t)].recorded.calls);
                    const auto& calls = slices[static_cast<size_t>(t)].calls;
                    eng.round(calls, nullptr);
                    flo.round(nullptr);
                    for (int p = 0; p < phases; ++p) {
                        sync.arrive_and_wait();
                        while (!stop.load(std::memory_order_relaxed)) {
                            if (p % 2 == 0) {
                                engineUs[static_cast<size_t>(t)] += eng.round(calls, nullptr);
                                engineCalls[static_cast<size_t>(t)] += static_cast<int64_t>(calls.size());
                            } else {
                                floorUs[static_cast<size_t>(t)] += flo.round(nullptr);
                                floorCalls[static_cast<size_t>(t)] += static_cast<int64_t>(calls.size());
                            }
                        }
                        sync.arrive_and_wait();
                    }
                } catch (...) {
                    error = std::current_exception();
                    for (int p = 0; p < phases; ++p) {
                        sync.arrive_and_wait();
                        sync.arrive_and_wait();
                    }
                }
            });
        }
        for (int p = 0; p < phases; ++p) {
            sync.arrive_and_wait();
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(phaseSeconds));
            stop = true;
            sync.arrive_and_wait();
            // Rounds finish after the stop: the wall time runs until every thread is back.
            (p % 2 == 0 ? engineWall : floorWall) += us(Clock::now() - t0);
            stop = false;
        }
        for (auto& th : pool) th.join();
        if (error) std::rethrow_exception(error);
        state.SetIterationTime(engineWall / 1e6);
    }
    const std::vector<SoloTimes> after = measureSolo(n);
    const int64_t ec = std::accumulate(engineCalls.begin(), engineCalls.end(), int64_t{0});
    const int64_t fc = std::accumulate(floorCalls.begin(), floorCalls.end(), int64_t{0});
    const double eBusy = std::accumulate(engineUs.begin(), engineUs.end(), 0.0);
    const double fBusy = std::accumulate(floorUs.begin(), floorUs.end(), 0.0);
    // Rates from the threads' own busy time (calls per thread-second, times threads).
    const double engineRate = ec / (eBusy / 1e6) * n;
    const double floorRate = fc / (fBusy / 1e6) * n;
    Figures& r = figures((unlocked ? "threads-unlocked-" : "threads-") + std::to_string(n));
    r.threads = n;
    r.calls = ec;
    r.engineUs = eBusy / static_cast<double>(ec);
    r.floorUs = fBusy / static_cast<double>(fc);
    r.engineMedian = r.engineUs;
    r.floorMedian = r.floorUs;
    double statements = 0, count = 0;
    for (int t = 0; t < n; ++t)
        for (const Trace& tr : slices[static_cast<size_t>(t)].recorded.calls) {
            statements += static_cast<double>(statementCount(tr));
            ++count;
        }
    r.statements = statements / count;
    if (const auto k3 = results.find("kind3"); k3 != results.end()) {
        r.prepares = k3->second.prepares;
        r.floorPrepares = k3->second.floorPrepares;
    }
    r.scaling = r.floorScaling = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        const double soloEngineUs = (before[i].engineUs + after[i].engineUs) / 2;
        const double soloFloorUs = (before[i].floorUs + after[i].floorUs) / 2;
        if (engineCalls[i] > 0)
            r.scaling += soloEngineUs / (engineUs[i] / static_cast<double>(engineCalls[i]));
        if (floorCalls[i] > 0)
            r.floorScaling += soloFloorUs / (floorUs[i] / static_cast<double>(floorCalls[i]));
    }
    std::ostringstream note;
    note.setf(std::ios::fixed);
    note.precision(2);
    note << "engine " << engineRate << " calls/s, scaling x" << r.scaling << " (ideal " << n
         << ", each thread against its slice alone); floor " << floorRate << " calls/s, scaling x"
         << r.floorScaling;
    r.note = note.str();
    state.counters["engine_calls_per_s"] = engineRate;
    state.counters["floor_calls_per_s"] = floorRate;
    state.counters["scaling"] = r.scaling;
}

// Profiling aid: rounds of one workload with the engine alone, nothing else
// (run under valgrind --tool=callgrind --toggle-collect='*profileRounds*' or
// '*profileStartup*').
template <typename E>
__attribute__((noinline)) void profileRounds(E& e, const std::vector<Call>& calls, int rounds) {
    for (int r = 0; r < rounds; ++r) e.round(calls, nullptr);
}
#ifdef RATING_BENCH_POSTGRES
// PostgreSQL: start-up and the kinds against the PostgreSQL floor (see
// PostgresFloor.h), on a generated database of --pg-customers customers, the
// engine on one thread with its own Main and connection, floor rounds
// alternating with its rounds as on SQLite. Round trips per call are counted
// from libpq's protocol trace in one untimed round of each side, between the
// round's BEGIN and ROLLBACK.
using PostgresEngine = EngineOn<PostgresDatabase>;
using PostgresFloorSide = FloorOn<PostgresFloor>;

// One round of the engine with the protocol traced; round trips per call.
double engineRoundTrips(PostgresEngine& e, const std::vector<Call>& calls) {
    begin(*e.db);
    const uint64_t trips = countRoundTrips([&](std::FILE* f) { e.db->traceProtocol(f); },
                                           [&] {
                                               for (const Call& c : calls) rate(e.main, c);
                                           });
    rollback(*e.db);
    return static_cast<double>(trips) / static_cast<double>(std::max<size_t>(1, calls.size()));
}

double floorRoundTrips(PostgresFloorSide& f) {
    f.floor.exec("BEGIN");
    PGconn* conn = f.floor.connection();
    const uint64_t trips = countRoundTrips(
        [&](std::FILE* out) {
            if (out) {
                PQtrace(conn, out);
                PQsetTraceFlags(conn, PQTRACE_SUPPRESS_TIMESTAMPS);
            } else {
                PQuntrace(conn);
            }
        },
        [&] {
            for (const auto& c : f.calls) f.checksum += f.floor.run(c);
        });
    f.floor.exec("ROLLBACK");
    return static_cast<double>(trips) / static_cast<double>(std::max<size_t>(1, f.calls.size()));
}

// Initialize on PostgreSQL in fresh threads (a connection opened first), and
// the floor of its table reads.
void postgresStartup() {
    const Recorded recorded = record<PostgresDatabase>(options.pgUrl, {});
    Trace trace = recorded.startup;
    for (Op& op : trace) op.textChanges = true;  // each read runs once: unnamed on the floor
    PostgresFloorSide floor(options.pgUrl, {trace});
    std::vector<double> engineMs, floorMs;
    double engineTrips = 0;
    for (int i = 0; i < 6; ++i) {
        double ms = 0;
        std::exception_ptr error;
        std::thread t([&] {
            try {
                auto db = std::make_shared<PostgresDatabase>(options.pgUrl);
                Main main;
                std::string e;
                if (i == 0) {
                    // The first, untimed, counts the round trips.
                    engineTrips = static_cast<double>(
                        countRoundTrips([&](std::FILE* f) { db->traceProtocol(f); },
                                        [&] { e = main.Initialize(db, options.settings, "bench"); }));
                } else {
                    const auto t0 = Clock::now();
                    e = main.Initialize(db, options.settings, "bench");
                    ms = us(Clock::now() - t0) / 1000.0;
                }
                if (!e.empty()) throw std::runtime_error("Initialize failed on PostgreSQL: " + e);
            } catch (...) {
                error = std::current_exception();
            }
        });
        t.join();
        if (error) std::rethrow_exception(error);
        if (i == 0) continue;
        engineMs.push_back(ms);
        const auto f0 = Clock::now();
        floor.checksum += floor.floor.run(floor.calls[0]);
        floorMs.push_back(us(Clock::now() - f0) / 1000.0);
    }
    Figures& f = figures("pg-startup");
    f.calls = static_cast<int64_t>(engineMs.size());
    f.engineUs = f.engineMedian = percentile(engineMs, 0.5) * 1000.0;
    f.engineP99 = percentile(engineMs, 1.0) * 1000.0;
    f.floorUs = f.floorMedian = percentile(floorMs, 0.5) * 1000.0;
    f.floorP99 = percentile(floorMs, 1.0) * 1000.0;
    f.statements = static_cast<double>(statementCount(recorded.startup));
    f.hasRoundTrips = true;
    f.roundTrips = engineTrips;
    f.floorRoundTrips = floorRoundTrips(floor);
    f.note = "round trips per Initialize";
}

void postgresKinds(const std::vector<cli::GeneratedService>& pgServices) {
    std::unique_ptr<PostgresEngine> eng;
    std::exception_ptr error;
    std::thread t([&] {
        try {
            eng = std::make_unique<PostgresEngine>(options.pgUrl);
            for (const KindSpec& k : kindSpecs()) {
                const auto calls = sampleCalls(pgServices, k.keep, k.kind, k.prepaid,
                                               static_cast<size_t>(std::min(options.sample, 128)), 0, 7);
                if (calls.empty()) continue;
                const Recorded recorded = record<PostgresDatabase>(options.pgUrl, calls);
                PostgresFloorSide flo(options.pgUrl, recorded.calls);
                // A warm round each, then the counted rounds, then timed rounds
                // alternating which side goes first, at least 3 s of each (the
                // time of a round trip moves with the machine's load).
                eng->round(calls, nullptr);
                flo.round(nullptr);
                Figures& r = figures(std::string("pg-") + k.name);
                r.hasRoundTrips = true;
                r.roundTrips = engineRoundTrips(*eng, calls);
                r.floorRoundTrips = floorRoundTrips(flo);
                const uint64_t p0 = eng->db->preparedStatementCount();
                const int64_t failures0 = eng->failures;
                std::vector<double> e, f;
                double engineTotal = 0, floorTotal = 0;
                int64_t rounds = 0;
                while (rounds < 4 || engineTotal < 3e6 || floorTotal < 3e6) {
                    if (rounds % 2 == 0) {
                        engineTotal += eng->round(calls, &e);
                        floorTotal += flo.round(&f);
                    } else {
                        floorTotal += flo.round(&f);
                        engineTotal += eng->round(calls, &e);
                    }
                    ++rounds;
                }
                const double n = static_cast<double>(rounds) * static_cast<double>(calls.size());
                r.calls = static_cast<int64_t>(n);
                r.engineUs = engineTotal / n;
                r.floorUs = floorTotal / n;
                r.engineMedian = percentile(e, 0.5);
                r.engineP99 = percentile(e, 0.99);
                r.floorMedian = percentile(f, 0.5);
                r.floorP99 = percentile(f, 0.99);
                double statements = 0;
                for (const Trace& tr : recorded.calls) statements += static_cast<double>(statementCount(tr));
                r.statements = statements / static_cast<double>(calls.size());
                r.prepares = static_cast<double>(eng->db->preparedStatementCount() - p0) / n;
                r.failures = (eng->failures - failures0) / std::max<int64_t>(1, rounds);
                r.candidates = recorded.candidates;
            }
        } catch (...) {
            error = std::current_exception();
        }
        eng.reset();  // its component state belongs to this thread
    });
    t.join();
    if (error) std::rethrow_exception(error);
}

// --profile=pg-WORKLOAD: the engine's rounds of one PostgreSQL workload alone.
int postgresProfile(const std::vector<cli::GeneratedService>& pgServices, const std::string& wanted,
                    int rounds) {
    for (const KindSpec& k : kindSpecs()) {
        if (wanted != std::string("pg-") + k.name) continue;
        const auto calls = sampleCalls(pgServices, k.keep, k.kind, k.prepaid,
                                       static_cast<size_t>(std::min(options.sample, 128)), 0, 7);
        std::thread t([&] {
            PostgresEngine e(options.pgUrl);
            e.round(calls, nullptr);
            const auto t0 = Clock::now();
            profileRounds(e, calls, rounds);
            std::cerr << "bench: " << wanted << ": " << rounds << " rounds of " << calls.size() << " calls, "
                      << us(Clock::now() - t0) / (rounds * static_cast<double>(calls.size()))
                      << " us per call, " << e.failures << " failed\n";
        });
        t.join();
        return 0;
    }
    std::cerr << "bench: no workload " << wanted << '\n';
    return 2;
}

// Start-up and the kinds (or, with profile set, the rounds of one workload).
int runPostgres(const std::string& profile = "", int profileRounds = 0) {
    cli::GenerateOptions g = options.generated;
    g.db = options.pgUrl;
    g.customers = options.pgCustomers;
    g.seed = options.seed;
    std::shared_ptr<PostgresDatabase> pg;
    try {
        pg = std::make_shared<PostgresDatabase>(options.pgUrl);
    } catch (const Error& e) {
        std::cerr << "bench: PostgreSQL skipped: cannot open RATING_PG_URL: " << e.description() << '\n';
        return 2;
    }
    bool present = true;
    try {
        const int16_t q = pg->BuildQuery(0, "SELECT COUNT(*) AS n FROM tblService", {});
        const int16_t rs = pg->Query(1, q);
        present = !pg->Eof(rs);
        pg->CloseResultset(rs, false);
        pg->CloseQuery(q, false);
    } catch (const Error&) {
        present = false;
    }
    pg.reset();
    if (!present) {
        std::ostringstream out;
        std::cerr << "bench: generating " << g.customers << " customers into PostgreSQL\n";
        if (cli::runGenerate(g, out, std::cerr) != 0) return 2;
    }
    try {
        if (!profile.empty()) return postgresProfile(cli::generatedServices(g), profile, profileRounds);
        std::cerr << "bench: PostgreSQL\n";
        postgresStartup();
        postgresKinds(cli::generatedServices(g));
    } catch (const std::exception& e) {
        std::cerr << "bench: PostgreSQL run failed: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
#endif

std::string machine() {
    std::ifstream cpu("/proc/cpuinfo");
    std::string model = "unknown CPU";
    for (std::string line; std::getline(cpu, line);)
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    return model;
}

void printSummary() {
    std::printf("\nmachine: %s, %u cores, SQLite %s\n", machine().c_str(),
                std::thread::hardware_concurrency(), sqlite3_libversion());
    std::printf("database: %s (%lld customers, %zu services, seed %llu), sample %d services per workload\n",
                options.db.c_str(), static_cast<long long>(options.customers), services.size(),
                static_cast<unsigned long long>(options.seed), options.sample);
    std::printf("\n%-15s %10s %10s %10s %10s %10s %10s %7s %8s %8s %8s %8s %6s %6s %6s\n", "workload",
                "engine_us", "median", "p99", "floor_us", "median", "p99", "ratio", "over_us", "stmts",
                "prepares", "fl_prep", "cands", "trips", "fl_trp");
    const auto trips = [](const Figures& f, double v) {
        char buf[16];
        if (f.hasRoundTrips)
            std::snprintf(buf, sizeof buf, "%6.2f", v);
        else
            std::snprintf(buf, sizeof buf, "%6s", "-");
        return std::string(buf);
    };
    for (const auto& name : order) {
        const Figures& f = results[name];
        if (f.hasFloor)
            std::printf(
                "%-15s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %7.2f %8.1f %8.2f %8.2f %8.2f %6.0f %s %s\n",
                name.c_str(), f.engineUs, f.engineMedian, f.engineP99, f.floorUs, f.floorMedian, f.floorP99,
                f.floorUs > 0 ? f.engineUs / f.floorUs : 0.0, f.engineUs - f.floorUs, f.statements,
                f.prepares, f.floorPrepares, f.candidates, trips(f, f.roundTrips).c_str(),
                trips(f, f.floorRoundTrips).c_str());
        else
            std::printf("%-15s %10.1f %10.1f %10.1f %10s %10s %10s %7s %8s %8.2f %8.2f %8s %6.0f %s %s\n",
                        name.c_str(), f.engineUs, f.engineMedian, f.engineP99, "-", "-", "-", "-", "-",
                        f.statements, f.prepares, "-", f.candidates, trips(f, f.roundTrips).c_str(),
                        trips(f, f.floorRoundTrips).c_str());
        if (!f.note.empty()) std::printf("  %s\n", f.note.c_str());
        if (f.failures)
            std::printf("  %lld calls per round did not succeed\n", static_cast<long long>(f.failures));
    }
    std::printf("\n");
    for (const auto& name : order) {
        const Figures& f = results[name];
        const double rate = f.engineUs > 0 ? 1e6 / f.engineUs : 0;
        std::string extra;
        char buf[128];
        if (f.hasRoundTrips) {
            std::snprintf(buf, sizeof buf, " round_trips_per_call=%.2f floor_round_trips_per_call=%.2f",
                          f.roundTrips, f.floorRoundTrips);
            extra += buf;
        }
        if (f.threads > 0) {
            std::snprintf(buf, sizeof buf, " scaling=%.2f floor_scaling=%.2f", f.scaling, f.floorScaling);
            extra += buf;
        }
        if (f.hasFloor)
            std::printf(
                "bench %s calls_per_s=%.1f floor_ratio=%.3f overhead_us=%.2f statements_per_call=%.2f "
                "prepares_per_call=%.2f%s\n",
                name.c_str(), f.threads > 0 ? rate * f.threads : rate,
                f.floorUs > 0 ? f.engineUs / f.floorUs : 0.0, f.engineUs - f.floorUs, f.statements,
                f.prepares, extra.c_str());
        else
            std::printf(
                "bench %s calls_per_s=%.1f floor_ratio=n/a overhead_us=n/a statements_per_call=%.2f "
                "prepares_per_call=%.2f%s\n",
                name.c_str(), rate, f.statements, f.prepares, extra.c_str());
    }
    std::fflush(stdout);
}

// The same for the floor.
__attribute__((noinline)) void profileFloorRounds(FloorSide& f, int rounds) {
    for (int r = 0; r < rounds; ++r) f.round(nullptr);
}
// The same for start-up: Initialize in fresh threads.
__attribute__((noinline)) void profileStartup(int rounds) {
    for (int r = 0; r < rounds; ++r) {
        std::thread t([] { Engine e(options.db); });
        t.join();
    }
}

bool takeFlag(const std::string& arg, const char* name, std::string& value) {
    const std::string prefix = std::string("--") + name + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    value = arg.substr(prefix.size());
    return true;
}

}  // namespace
}  // namespace rating::bench

int main(int argc, char** argv) {
    using namespace rating::bench;
    std::vector<char*> rest{argv[0]};
    std::string profile;
    int profileRoundCount = 3;
    bool keepMemstatus = false;
    bool runUnlocked = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        if (takeFlag(a, "db", v))
            options.db = v;
        else if (takeFlag(a, "settings", v))
            options.settings = v;
        else if (takeFlag(a, "customers", v))
            options.customers = std::stoll(v);
        else if (takeFlag(a, "seed", v))
            options.seed = std::stoull(v);
        else if (takeFlag(a, "rates", v))
            options.generated.rates = std::stoi(v);
        else if (takeFlag(a, "usage-rows", v))
            options.generated.usageRows = std::stoi(v);
        else if (takeFlag(a, "heavy-rows", v))
            options.generated.heavyUsageRows = std::stoi(v);
        else if (takeFlag(a, "heavy-share", v))
            options.generated.heavyShare = std::stod(v);
        else if (takeFlag(a, "sample", v))
            options.sample = std::stoi(v);
        else if (takeFlag(a, "pg-customers", v))
            options.pgCustomers = std::stoll(v);
        else if (takeFlag(a, "profile", v))
            profile = v;
        else if (takeFlag(a, "rounds", v))
            profileRoundCount = std::stoi(v);
        else if (takeFlag(a, "memstatus", v))
            keepMemstatus = v == "1";
        else if (takeFlag(a, "unlocked", v))
            runUnlocked = v != "0";
        else if (takeFlag(a, "threads", v)) {
            std::stringstream s(v);
            for (std::string x; std::getline(s, x, ',');) options.threads.push_back(std::stoi(x));
        } else
            rest.push_back(argv[i]);
    }
    if (const char* pg = std::getenv("RATING_PG_URL")) options.pgUrl = pg;
    if (options.db.empty()) {
        std::cerr
            << "usage: rating_bench --db=PATH [--customers=N --seed=S] [--sample=N] [--threads=1,2,4] "
               "[benchmark flags]\n  PATH: a database made by `rater generate --customers N --seed S`\n";
        return 2;
    }
    if (access(options.db.c_str(), R_OK) != 0) {
        std::cerr << "bench: " << options.db << " not found; make it with: rater generate --db " << options.db
                  << " --customers " << options.customers << " --seed " << options.seed << '\n';
        return 2;
    }
    if (options.threads.empty()) {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        for (int n = 1; n < cores; n *= 2) options.threads.push_back(n);
        options.threads.push_back(cores);
    }
    if (runUnlocked && !pmem::install()) {
        std::cerr << "bench: cannot wrap SQLite's mutexes; the threads-unlocked workloads are left out\n";
        runUnlocked = false;
    }
    // SQLite's memory statistics take one process-wide mutex on every
    // allocation, which serialises threads; the counters are not needed here.
    if (!keepMemstatus) sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    int bargc = static_cast<int>(rest.size());
    benchmark::Initialize(&bargc, rest.data());

    try {
        rating::cli::GenerateOptions g = options.generated;
        g.customers = options.customers;
        g.seed = options.seed;
        services = rating::cli::generatedServices(g);
        {
            rating::SqliteDatabase check(options.db);
            const int16_t q = check.BuildQuery(0, "SELECT COUNT(*) AS n FROM tblService", {});
            const int16_t rs = check.Query(1, q);
            const int32_t n = check.GetField(rs, "n", rating::dbtype::kInt32).toInt32();
            check.CloseResultset(rs, false);
            check.CloseQuery(q, false);
            if (static_cast<size_t>(n) != services.size()) {
                std::cerr << "bench: " << options.db << " has " << n << " services, --customers "
                          << options.customers << " --seed " << options.seed << " generate "
                          << services.size() << "; pass the options the database was generated with\n";
                return 2;
            }
        }
        if (profile == "startup") {
            const auto t0 = Clock::now();
            profileStartup(profileRoundCount);
            std::cerr << "bench: startup: " << us(Clock::now() - t0) / 1000.0 / profileRoundCount << " ms\n";
            return 0;
        }
#ifdef RATING_BENCH_POSTGRES
        if (profile.rfind("pg-", 0) == 0) {
            if (options.pgUrl.empty()) {
                std::cerr << "bench: --profile=" << profile << " needs RATING_PG_URL\n";
                return 2;
            }
            return runPostgres(profile, profileRoundCount);
        }
#endif
        if (!profile.empty()) {
            // "floor-WORKLOAD": the floor's rounds of that workload alone.
            const bool floorOnly = profile.rfind("floor-", 0) == 0;
            const std::string wanted = floorOnly ? profile.substr(6) : profile;
            for (const KindSpec& k : kindSpecs()) {
                if (wanted != k.name) continue;
                const auto calls = sampleCalls(services, k.keep, k.kind, k.prepaid,
                                               static_cast<size_t>(options.sample), 0, 42);
                if (floorOnly) {
                    FloorSide f(options.db, record(options.db, calls).calls);
                    f.round(nullptr);
                    const auto t0 = Clock::now();
                    profileFloorRounds(f, profileRoundCount);
                    std::cerr << "bench: " << profile << ": " << profileRoundCount << " rounds of "
                              << calls.size() << " calls, "
                              << us(Clock::now() - t0) / (profileRoundCount * calls.size())
                              << " us per call\n";
                    return 0;
                }
                Engine e(options.db);
                e.round(calls, nullptr);
                const auto t0 = Clock::now();
                profileRounds(e, calls, profileRoundCount);
                std::cerr << "bench: " << profile << ": " << profileRoundCount << " rounds of "
                          << calls.size() << " calls, "
                          << us(Clock::now() - t0) / (profileRoundCount * calls.size()) << " us per call, "
                          << e.failures << " failed\n";
                return 0;
            }
            std::cerr << "bench: no workload " << profile << '\n';
            return 2;
        }
        std::cerr << "bench: recording the statements of every workload\n";
        auto startup = std::make_unique<Workload>();
        startup->name = "startup";
        startup->recorded = record(options.db, {});
        benchmark::RegisterBenchmark("startup", BM_Startup, startup.get())
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
        workloads.push_back(std::move(startup));
        for (const KindSpec& k : kindSpecs()) {
            auto w = std::make_unique<Workload>();
            w->name = k.name;
            w->calls =
                sampleCalls(services, k.keep, k.kind, k.prepaid, static_cast<size_t>(options.sample), 0, 42);
            w->recorded = record(options.db, w->calls);
            summarise(*w);
            benchmark::RegisterBenchmark(k.name, BM_Kind, w.get())
                ->UseManualTime()
                ->MinTime(1.0)
                ->Unit(benchmark::kMicrosecond);
            workloads.push_back(std::move(w));
        }
        const int most = *std::max_element(options.threads.begin(), options.threads.end());
        const size_t perThread = static_cast<size_t>(std::max(16, options.sample / 4));
        const KindSpec& k3 = kindSpecs()[2];
        for (int t = 0; t < most; ++t) {
            ThreadSlice s;
            s.calls = sampleCalls(services, k3.keep, k3.kind, k3.prepaid, perThread,
                                  static_cast<size_t>(t) * perThread, 99);
            s.recorded = record(options.db, s.calls);
            slices.push_back(std::move(s));
        }
        auto* threads = benchmark::RegisterBenchmark("threads", BM_Threads);
        for (int n : options.threads) threads->Args({n, 0});
        threads->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        if (runUnlocked) {
            auto* unlocked = benchmark::RegisterBenchmark("threads-unlocked", BM_Threads);
            for (int n : options.threads) unlocked->Args({n, 1});
            unlocked->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        }

        {
            // The main thread's first Initialize: the heap its tables hold.
            // Large blocks are mapped (hblkhd), the rest is in the arenas (uordblks).
            const auto heap = [] {
                const struct mallinfo2 m = mallinfo2();
                return static_cast<double>(m.uordblks + m.hblkhd);
            };
            const double before = heap();
            engine = std::make_unique<Engine>(options.db);
            mainThreadHeapMb = (heap() - before) / (1024.0 * 1024.0);
        }
        benchmark::RunSpecifiedBenchmarks();
#ifdef RATING_BENCH_POSTGRES
        if (!options.pgUrl.empty()) runPostgres();
#endif
        engine.reset();
        printSummary();
    } catch (const std::exception& e) {
        std::cerr << "bench: " << e.what() << '\n';
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
