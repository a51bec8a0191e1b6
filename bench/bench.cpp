// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Measures what one greeting costs as a whole process (start, read, write,
// exit) for greet and for the programs a user could run instead, and prints
// markdown tables.
//
// usage: bench [ROUNDS]    (default 2000)

#include "child_process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int default_rounds = 2000;
constexpr int scaling_rounds = 21;
// Peak memory barely varies from run to run, so a few probes tell it.
constexpr int memory_probes = 20;
constexpr const char *name = "Ada";

struct Program {
    std::string label;
    std::vector<std::string> argv;
    bool input_through_pipe = false;
};

// A program's standard input: the file itself, or its bytes written into a
// pipe by the bench while the program runs.
struct Feed {
    std::string path;
    bool through_pipe = false;
};

struct Sample {
    double micros;
    long minor_faults;
};

struct Summary {
    double median;
    double p10;
    double p90;
    double mean_minor_faults;
    long median_rss_kib;
    long max_rss_kib;
};

using child_process::fail_system;
using child_process::Fd;

// Moves the file's bytes into the pipe with splice(2), which hands the pipe
// the file's cached pages instead of copying them, so that the feeding takes
// as little as it can from the program being measured. Stops at the end of
// the file, or when the program has closed the pipe.
void feed_pipe(int file, int pipe)
{
    constexpr std::size_t chunk = std::size_t{1} << 20;
    while (::splice(file, nullptr, pipe, nullptr, chunk, SPLICE_F_MOVE) > 0) {
    }
}

// Small inputs go into the pipe before the program starts, so that only the
// program is timed; a pipe holds far more than this.
constexpr off_t prefilled_pipe_limit = 4096;

// Runs `arguments` with standard input as `feed` says and standard output
// to /dev/null; `err` gets standard error and `report`, when given,
// descriptor 3. Returns the time from spawn to reap and the page faults.
Sample run_once(const std::vector<std::string> &arguments, const Feed &feed, int err,
                std::optional<int> report = std::nullopt)
{
    const Fd file{::open(feed.path.c_str(), O_RDONLY | O_CLOEXEC)};
    std::array<int, 2> pipe_ends{-1, -1};
    if (feed.through_pipe && ::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
        fail_system("pipe2");
    }
    std::optional<Fd> pipe_read = feed.through_pipe ? std::make_optional<Fd>(pipe_ends[0]) : std::nullopt;
    std::optional<Fd> pipe_write = feed.through_pipe ? std::make_optional<Fd>(pipe_ends[1]) : std::nullopt;
    struct stat status {};
    const bool prefill =
        feed.through_pipe && ::fstat(file.get(), &status) == 0 && status.st_size <= prefilled_pipe_limit;
    if (prefill) {
        feed_pipe(file.get(), pipe_write->get());
        pipe_write.reset();
    }

    const Fd out{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    std::vector<int> descriptors = {feed.through_pipe ? pipe_read->get() : file.get(), out.get(), err};
    if (report) {
        descriptors.push_back(*report);
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = child_process::spawn(arguments, descriptors);
    // Only the program reads the pipe, so that a program that stops early
    // ends the feeding.
    pipe_read.reset();
    std::thread writer;
    if (pipe_write) {
        writer = std::thread{[&pipe_write, &file] {
            feed_pipe(file.get(), pipe_write->get());
            pipe_write.reset();
        }};
    }
    int status_code = 0;
    rusage usage{};
    if (::wait4(pid, &status_code, 0, &usage) < 0) {
        fail_system("wait4");
    }
    const auto stop = std::chrono::steady_clock::now();
    if (writer.joinable()) {
        writer.join();
    }
    if (!WIFEXITED(status_code) || WEXITSTATUS(status_code) != 0) {
        throw std::runtime_error(arguments[0] + " failed");
    }
    return {std::chrono::duration<double, std::micro>(stop - start).count(), usage.ru_minflt};
}

// The command line that runs `program` under `launcher`, such as valgrind.
std::vector<std::string> under(std::vector<std::string> launcher, const Program &program)
{
    launcher.insert(launcher.end(), program.argv.begin(), program.argv.end());
    return launcher;
}

// The program's peak resident memory in KiB, as the probe reports it.
long peak_rss_kib(const Program &program, const std::string &input_path, int err)
{
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        fail_system("pipe2");
    }
    const Fd read_end{fds[0]};
    {
        const Fd write_end{fds[1]};
        run_once(under({RSS_PROBE_PATH}, program), {input_path, program.input_through_pipe}, err, write_end.get());
    }
    std::array<char, 32> digits{};
    const ssize_t n = ::read(read_end.get(), digits.data(), digits.size() - 1);
    if (n <= 0) {
        throw std::runtime_error("no report from the memory probe");
    }
    return std::strtol(digits.data(), nullptr, 10);
}

Summary summarize(std::vector<Sample> samples, std::vector<long> rss_kib)
{
    std::ranges::sort(rss_kib);
    // A mean, not a median: the kernel's read-around makes a start take
    // one page fault more or fewer, and a change of layout moves how often.
    long faults = 0;
    for (const Sample &sample : samples) {
        faults += sample.minor_faults;
    }
    const double mean_faults = static_cast<double>(faults) / static_cast<double>(samples.size());
    std::ranges::sort(samples, {}, &Sample::micros);
    const auto at = [&samples](std::size_t percent) { return samples[samples.size() * percent / 100].micros; };
    return {at(50), at(10), at(90), mean_faults, rss_kib[rss_kib.size() / 2], rss_kib.back()};
}

bool on_path(const std::string &command)
{
    const char *path = std::getenv("PATH");
    std::string directories = path == nullptr ? "" : path;
    std::size_t start = 0;
    while (start <= directories.size()) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        if (::access((directories.substr(start, end - start) + "/" + command).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Instructions callgrind counts for one run, which unlike times repeat
// from run to run. In an empty environment, since musl's start walks it.
std::optional<long long> instructions(const Program &program, const std::string &input_path,
                                      const std::filesystem::path &scratch)
{
    const std::filesystem::path report = scratch / "callgrind.log";
    {
        const Fd err{::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        run_once(under({"env", "-i", "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"}, program),
                 {input_path, program.input_through_pipe}, err.get());
    }
    std::ifstream log{report};
    const std::regex collected{R"(Collected : (\d+))"};
    std::string line;
    while (std::getline(log, line)) {
        std::smatch match;
        if (std::regex_search(line, match, collected)) {
            return std::stoll(match[1]);
        }
    }
    return std::nullopt;
}

// A file of `filler_bytes` copies of `filler`, then `tail`.
struct FileContent {
    std::size_t filler_bytes;
    char filler;
    std::string tail;
};

void write_file(const std::filesystem::path &path, const FileContent &content)
{
    const auto &[filler_bytes, filler, tail] = content;
    std::ofstream file{path, std::ios::binary};
    const std::string chunk(std::size_t{1} << 20, filler);
    for (std::size_t left = filler_bytes; left > 0;) {
        const std::size_t part = std::min(left, chunk.size());
        file.write(chunk.data(), static_cast<std::streamsize>(part));
        left -= part;
    }
    file << tail;
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The floors greet is measured against: no C library at all, and each C
// library's own start-up and exit. Each program greet is compared with runs
// on both kinds of input, so that every ratio compares the same work.
constexpr std::string_view no_libc_floor = "floor: no C library, raw system calls";
constexpr std::string_view musl_floor = "empty C program, static-PIE, musl: the C runtime alone";
constexpr std::string_view twin_static = "stdio twin, static (glibc)";
constexpr std::string_view greet_glibc = "greet (release, glibc variant)";
constexpr std::string_view through_a_pipe = ", standard input a pipe";

std::vector<Program> peers(const std::string &input_name)
{
    return {
        {"greet (release, musl)", {GREET_PATH}},
        {"greet (release, musl)" + std::string{through_a_pipe}, {GREET_PATH}, true},
        {std::string{greet_glibc}, {GREET_GLIBC_PATH}},
        {std::string{greet_glibc} + std::string{through_a_pipe}, {GREET_GLIBC_PATH}, true},
        {std::string{twin_static}, {TWIN_STATIC_PATH}},
        {std::string{twin_static} + std::string{through_a_pipe}, {TWIN_STATIC_PATH}, true},
        {"stdio twin, dynamic (glibc)", {TWIN_DYNAMIC_PATH}},
        {"iostream twin, static (glibc)", {IOSTREAM_STATIC_PATH}},
        {"iostream twin, dynamic (glibc)", {IOSTREAM_DYNAMIC_PATH}},
        {std::string{no_libc_floor}, {FLOOR_PATH}},
        {std::string{no_libc_floor} + std::string{through_a_pipe}, {FLOOR_PATH}, true},
        {std::string{musl_floor}, {EMPTY_C_MUSL_PATH}},
        {std::string{musl_floor} + std::string{through_a_pipe}, {EMPTY_C_MUSL_PATH}, true},
        {"empty C program, static-PIE, glibc: the C runtime alone", {EMPTY_C_GLIBC_PATH}},
        {"/bin/echo NAME", {"/bin/echo", input_name}},
    };
}

// Runs every program `rounds` times, round by round, starting each round at
// a different program so that none always follows the same one.
std::vector<Summary> measure(const std::vector<Program> &programs, const std::string &input_path, int rounds)
{
    const Fd err{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    std::vector<std::vector<Sample>> samples(programs.size());
    std::vector<std::vector<long>> rss_kib(programs.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const std::size_t index = (static_cast<std::size_t>(round) + k) % programs.size();
            const Program &program = programs[index];
            samples[index].push_back(run_once(program.argv, {input_path, program.input_through_pipe}, err.get()));
            if (round < memory_probes) {
                rss_kib[index].push_back(peak_rss_kib(program, input_path, err.get()));
            }
        }
    }
    std::vector<Summary> summaries;
    summaries.reserve(samples.size());
    for (std::size_t index = 0; index < samples.size(); ++index) {
        summaries.push_back(summarize(std::move(samples[index]), std::move(rss_kib[index])));
    }
    return summaries;
}

void print_startup_table(int rounds, const std::string &input_path, const std::filesystem::path &scratch)
{
    const auto programs = peers(name);
    const auto summaries = measure(programs, input_path, rounds);
    const bool count_instructions = on_path("valgrind");

    std::printf("### Startup: %d runs of each, interleaved; standard input a %zu-byte file (or its bytes in a pipe), "
                "standard output /dev/null\n\n",
                rounds, static_cast<std::size_t>(std::filesystem::file_size(input_path)));
    std::printf("| program | median (µs) | p10 (µs) | p90 (µs) | median / greet's | peak RSS, median (KiB) | "
                "peak RSS, max (KiB) | page faults, mean | instructions (callgrind, empty environment) |\n");
    std::printf("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    std::vector<std::string> counted(programs.size(), "valgrind not installed");
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const auto &s = summaries[i];
        if (count_instructions) {
            const auto count = instructions(programs[i], input_path, scratch);
            counted[i] = count ? std::to_string(*count) : "n/a";
        }
        std::printf("| %s | %.0f | %.0f | %.0f | %.2f | %ld | %ld | %.1f | %s |\n", programs[i].label.c_str(), s.median,
                    s.p10, s.p90, s.median / summaries[0].median, s.median_rss_kib, s.max_rss_kib, s.mean_minor_faults,
                    counted[i].c_str());
    }
    const auto median_of = [&programs, &summaries](std::string_view label) {
        return summaries[static_cast<std::size_t>(std::ranges::find(programs, label, &Program::label) -
                                                  programs.begin())]
            .median;
    };
    // greet's median over a peer's, from a file and through a pipe, each
    // against the peer on the same kind of input.
    const auto print_ratios = [&summaries, &median_of](const char *what, std::string_view peer) {
        const std::string piped = std::string{peer} + std::string{through_a_pipe};
        std::printf("greet's median over %s: %.2f from a file, %.2f through a pipe\n", what,
                    summaries[0].median / median_of(peer), summaries[1].median / median_of(piped));
    };
    std::printf("\n");
    print_ratios("the floor with no C library", no_libc_floor);
    std::printf("greet's page faults a start, mean: %.1f from a file, %.1f through a pipe; its instructions: %s from a "
                "file, %s through a pipe\n",
                summaries[0].mean_minor_faults, summaries[1].mean_minor_faults, counted[0].c_str(), counted[1].c_str());
    print_ratios("the empty static-PIE C program on musl", musl_floor);
    print_ratios("the static stdio twin's", twin_static);
    print_ratios("its glibc variant's", greet_glibc);
    std::printf("\n");
}

std::string format_ratio(double ratio)
{
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.2f", ratio); // cannot overflow: a ratio of times
    return text.data();
}

void print_scaling_table(const std::string &small_input, const std::filesystem::path &scratch)
{
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    struct Input {
        std::string label;
        std::filesystem::path path;
    };
    std::vector<Input> inputs{{"the name alone", small_input},
                              {"64 MiB of spaces, then the name", scratch / "spaces-64"},
                              {"256 MiB of spaces, then the name", scratch / "spaces-256"},
                              {"a 256 MiB word", scratch / "word-256"}};
    write_file(inputs[1].path, {64 * mebibyte, ' ', std::string{name} + "\n"});
    write_file(inputs[2].path, {256 * mebibyte, ' ', std::string{name} + "\n"});
    write_file(inputs[3].path, {256 * mebibyte, 'w', "\n"});

    // Interleaved in one run per input, so that the file and the pipe, and
    // the two C libraries, are compared under the same conditions. Four
    // programs per kind of standard input: greet, its glibc variant, twin,
    // and dd, which reads every byte and looks at none: the limit for a
    // program that must look at them all.
    const std::vector<std::string> dd = {"/bin/dd", "bs=256K", "of=/dev/null", "status=none"};
    const std::vector<Program> programs{{"greet", {GREET_PATH}},
                                        {"greet, glibc", {GREET_GLIBC_PATH}},
                                        {"twin", {TWIN_STATIC_PATH}},
                                        {"dd", dd},
                                        {"greet, pipe", {GREET_PATH}, true},
                                        {"greet, glibc, pipe", {GREET_GLIBC_PATH}, true},
                                        {"twin, pipe", {TWIN_STATIC_PATH}, true},
                                        {"dd, pipe", dd, true}};
    constexpr std::size_t per_kind = 4;
    std::printf("### Scaling: %d runs of each per input, interleaved\n\n", scaling_rounds);
    std::printf("| input | standard input | greet median (ms) | greet, pipe / file | greet / glibc variant | "
                "dd median (ms) | greet / dd | "
                "greet peak RSS, median / max (KiB) | glibc variant peak RSS, median / max (KiB) | "
                "static twin median (ms) | static twin peak RSS, median / max (KiB) |\n");
    std::printf("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    for (const auto &input : inputs) {
        const auto summaries = measure(programs, input.path, scaling_rounds);
        for (const std::size_t greet : {std::size_t{0}, per_kind}) {
            const Summary &g = summaries[greet];
            const Summary &glibc = summaries[greet + 1];
            const Summary &twin = summaries[greet + 2];
            const Summary &limit = summaries[greet + 3];
            const bool pipe = programs[greet].input_through_pipe;
            const std::string ratio = pipe ? format_ratio(g.median / summaries[0].median) : "";
            std::printf("| %s | %s | %.2f | %s | %.2f | %.2f | %.2f | %ld / %ld | %ld / %ld | %.2f | %ld / %ld |\n",
                        input.label.c_str(), pipe ? "pipe" : "file", g.median / 1000.0, ratio.c_str(),
                        g.median / glibc.median, limit.median / 1000.0, g.median / limit.median, g.median_rss_kib,
                        g.max_rss_kib, glibc.median_rss_kib, glibc.max_rss_kib, twin.median / 1000.0,
                        twin.median_rss_kib, twin.max_rss_kib);
        }
    }
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        std::filesystem::remove(inputs[i].path);
    }
    std::printf("\n");
}

int parse_rounds(int argc, char **argv)
{
    if (argc < 2) {
        return default_rounds;
    }
    char *end = nullptr;
    const long rounds = std::strtol(argv[1], &end, 10);
    if (argc > 2 || *end != '\0' || rounds < 1 || rounds > 1000000) {
        throw std::invalid_argument("usage: bench [ROUNDS]   (ROUNDS from 1 to 1000000, default 2000)");
    }
    return static_cast<int>(rounds);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const int rounds = parse_rounds(argc, argv);
        std::string scratch_template = (std::filesystem::temp_directory_path() / "greet-bench-XXXXXX").string();
        if (::mkdtemp(scratch_template.data()) == nullptr) {
            fail_system("mkdtemp");
        }
        const std::filesystem::path scratch{scratch_template};
        const std::filesystem::path small_input = scratch / "name";
        write_file(small_input, {0, ' ', std::string{name} + "\n"});

        print_startup_table(rounds, small_input, scratch);
        print_scaling_table(small_input, scratch);
        std::filesystem::remove_all(scratch);
    } catch (const std::exception &error) {
        (void)std::fprintf(stderr, "bench: %s\n", error.what()); // nowhere left to report to
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
