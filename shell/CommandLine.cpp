// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#if __has_include(<ext/stdio_sync_filebuf.h>)
#include <ext/stdio_sync_filebuf.h>
#else
#include <iostream>
#endif

#include "AtomicFile.h"
#include "DataSources.h"
#include "SnapshotRun.h"
#include "bridge/MessageText.h"
#include "bridge/SMCBridge.h"
#include "bridge/WatchedRead.h"
#include "store/LoadPass.h"
#include "bridge/replay/Dump.h"
#include "store/KelvaneModules.h"
#include "catalogue/SMCKeyDatabase.h"
#include "store/KelvaneStore.h"
#include "store/PassPolicy.h"
#include "store/PlatformTexts.h"
#include "store/SnapshotFormats.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0"
#endif

namespace kelvane {

namespace {

constexpr int kUsageError = 2;

int fail(std::ostream& err, const std::string& message) { return commandLineFailure(err, message); }

int finishOutput(std::ostream& out, std::ostream& err) {
    out.flush();
    if (!out) {
        return fail(err, "cannot write to standard output");
    }
    return 0;
}

std::optional<DataSources> selectSources(const std::optional<std::string>& dump, std::ostream& err) {
    try {
        // One pass each: no listening for chips that come later.
        DataSources sources = selectHardwareSources(dump, true);
        installSMC(sources);
        return sources;
    } catch (const std::exception& e) {
        fail(err, e.what());
        return std::nullopt;
    }
}

// The snapshot's sources live until the process ends, so that exit does not take their
// readings and libsensors' chips apart piece by piece just before the kernel frees them at once.
void keepUntilExit(DataSources sources) {
    static auto* const kept = new std::vector<DataSources>;
    kept->push_back(std::move(sources));
}

// Qt's application object would set the C library's locale from the environment; the
// snapshot makes none, so it does so itself (libsensors' configuration reads numbers).
void useEnvironmentLocale() { std::setlocale(LC_ALL, ""); }

int runSnapshot(int& argc, char** argv, const CommandLineOptions& options, std::ostream& out, std::ostream& err,
                bool endsProcess) {
    useEnvironmentLocale();
    std::optional<DataSources> sources = selectSources(options.smcDump, err);
    if (!sources) {
        return kUsageError;
    }
    try {
        // Never the user's preferences: a snapshot starts from the defaults and saves nothing.
        const auto reads = std::make_shared<ReadWatch>();
        const std::optional<SMCLoadResult> result = snapshotPass(ReadingSources{sources->readingSources}, reads);
        if (result && !result->available && !options.smcDump && reads->hungReads() == 0) {
            // No hardware answered: the system's own readings serve, as in a pass of the tray's.
            // They need Qt; libsensors is let go first, since the pass there starts it again.
            installSMC({});
            sources.reset();
            return snapshotWithNativeReadings(argc, argv, options, out, err);
        }
        const int code = writeSnapshot(options, result, out, err);
        if (endsProcess) keepUntilExit(std::move(*sources));
        return code;
    } catch (const std::exception& e) {
        return fail(err, e.what());
    }
}

int runDumpSMC(const CommandLineOptions& options, std::ostream& out, std::ostream& err) {
    const auto sources = selectSources(options.smcDump, err);
    if (!sources) {
        return kUsageError;
    }
    const WrittenDump dump = dumpOfThisMachine(
        sources->registry.get(), "written by kelvane " KELVANE_VERSION " --dump-smc\nsource: " + sources->description);
    SMCBridge::close();
    if (!dump.error.empty()) {
        return fail(err, dump.error);
    }
    out << dump.text;
    return finishOutput(out, err);
}

struct OptionValue {
    std::string text;
    std::string error;  // empty: `text` holds the value
};

// The value of `name` at arguments[i], given as "NAME VALUE" (i moves past it) or
// "NAME=VALUE"; none when arguments[i] is another option.
std::optional<OptionValue> optionValue(const std::vector<std::string>& arguments, std::size_t& i,
                                       std::string_view name) {
    const std::string& a = arguments[i];
    const std::string what = name == "--format" ? "text, json or openmetrics" : "a FILE";
    OptionValue value;
    if (a == name) {
        if (i + 1 >= arguments.size()) {
            return OptionValue{{}, "option '" + std::string(name) + "' needs " + what};
        }
        value.text = arguments[++i];
    } else if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
        value.text = a.substr(name.size() + 1);
    } else {
        return std::nullopt;
    }
    if (value.text.empty()) {
        value.error = "option '" + std::string(name) + "' needs " + what;
    }
    return value;
}

// The tray lives in a module of its own: the other modes load nothing of the GUI.
int runTray(int& argc, char** argv, const CommandLineOptions& options) {
    std::string error;
    using Entry = int (*)(int*, char**, const char*);
    const auto entry =
        reinterpret_cast<Entry>(kelvaneModuleSymbol(openKelvaneModule("kelvane-tray.so", error), "kelvane_tray_main"));
    if (entry == nullptr) {
        if (error.empty()) error = "kelvane-tray.so is damaged";
        std::fprintf(stderr, "kelvane: cannot start the tray: %s\n", error.c_str());
        return kUsageError;
    }
    return entry(&argc, argv, options.smcDump ? options.smcDump->c_str() : nullptr);
}

}  // namespace

int commandLineFailure(std::ostream& err, const std::string& message) {
    err << "kelvane: " << message << '\n';
    return kUsageError;
}

int writeSnapshot(const CommandLineOptions& options, const std::optional<SMCLoadResult>& result, std::ostream& out,
                  std::ostream& err) {
    static const std::vector<SMCReading> none;
    // As `sensors` does when it finds none: say why there are only the system's own readings and
    // what to do. Not every 15 s into a service's journal, though.
    if (result && !options.smcDump && (!options.output || ::isatty(STDERR_FILENO)) &&
        (result->message == platformText(PlatformText::nativeFallback) ||
         result->message == platformText(PlatformText::noSensorFound))) {
        err << "kelvane: " << result->message << '\n';
    }
    // Just after the pass, as the store dates its readings.
    const std::string snapshot = formatSnapshot(options.format, result ? result->readings : none, snapshotTimeNow());
    if (options.output) {
        const std::string error = writeFileAtomically(*options.output, snapshot);
        return error.empty() ? 0 : fail(err, error);
    }
    out << snapshot;
    return finishOutput(out, err);
}

std::optional<SMCLoadResult> snapshotPass(const ReadingSources& sources, std::shared_ptr<ReadWatch> reads) {
    if (!reads) reads = std::make_shared<ReadWatch>();
    struct Mailbox {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<SMCLoadResult> result;
        std::string error;  // what the pass threw
    };
    // The key table is only asked for when an SMC answers.
    const std::set<std::string> fixed = [] {
        if (!SMCBridge::status().available) return std::set<std::string>{};
        const std::vector<std::string> all = SMCKeyDatabase::allKeys();
        return std::set<std::string>(all.begin(), all.end());
    }();
    PassRetries retries;
    for (;;) {
        auto mailbox = std::make_shared<Mailbox>();
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::thread pass([mailbox, stop, fixed, sources, reads] {
            std::optional<SMCLoadResult> result;
            std::string error;
            try {
                LoadPass kept(reads);
                result =
                    KelvaneStore::loadReadings(kept, sources, fixed, true, {}, true, [&stop] { return stop->load(); });
            } catch (const std::exception& e) {
                error = e.what();  // Qt could not be loaded where the pass needed it
            }
            const std::lock_guard lock(mailbox->mutex);
            mailbox->result = std::move(result);
            mailbox->error = std::move(error);
            mailbox->finished.notify_all();
        });
        const std::thread::id id = pass.get_id();
        const auto finished = [&mailbox] { return mailbox->result || !mailbox->error.empty(); };
        std::unique_lock lock(mailbox->mutex);
        const auto started = std::chrono::steady_clock::now();
        OverdueStep step = OverdueStep::keepWaiting;
        for (auto until = started + kPassDeadline; step == OverdueStep::keepWaiting; until += kPassDeadline) {
            if (mailbox->finished.wait_until(lock, until, finished)) {
                lock.unlock();
                pass.join();
                if (!mailbox->error.empty()) throw std::runtime_error(mailbox->error);
                return std::move(mailbox->result);
            }
            step = retries.overdue(reads->abandonReadsOf(id, kPassDeadline / 2));
        }
        lock.unlock();
        stop->store(true);
        reads->abandonReadsOf(id, std::chrono::steady_clock::duration::zero());
        pass.detach();  // never waited for: its late result is dropped
        if (step == OverdueStep::giveUp) return std::nullopt;
    }
}

WrittenDump dumpOfThisMachine(Registry* registry, std::string_view comment) {
    const bool hasSMC = SMCBridge::openSMC() == kSMCSuccess;
    WrittenDump dump{writeDump(registry, comment), {}};
    // A dump its own reader refuses is no dump: say so rather than write it.
    if (const DumpLoadResult back = parseDump(dump.text, "dump"); !back) {
        dump.error = hasSMC ? "the dump of this machine would not read back: " + back.error.text()
                            : "this machine has no SMC, so there is nothing to dump; --snapshot shows its sensors";
        dump.text.clear();
    }
    return dump;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLineOptions options;
    bool help = false;
    bool version = false;
    std::optional<CommandLineOptions::Mode> mode;
    std::optional<SnapshotFormat> chosenFormat;
    auto setMode = [&mode](CommandLineOptions::Mode m) -> std::optional<std::string> {
        if (mode && *mode != m) {
            return "--snapshot and --dump-smc cannot be combined";
        }
        mode = m;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        std::optional<std::string> error;
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--snapshot") {
            error = setMode(CommandLineOptions::Mode::snapshot);
        } else if (a == "--dump-smc") {
            error = setMode(CommandLineOptions::Mode::dumpSMC);
        } else if (const auto dumpValue = optionValue(arguments, i, "--smc-dump")) {
            if (!dumpValue->error.empty()) {
                return {std::nullopt, dumpValue->error};
            }
            if (options.smcDump) {
                return {std::nullopt, "option '--smc-dump' given twice"};
            }
            options.smcDump = dumpValue->text;
        } else if (const auto formatValue = optionValue(arguments, i, "--format")) {
            if (!formatValue->error.empty()) {
                return {std::nullopt, formatValue->error};
            }
            const auto format = snapshotFormatFromName(formatValue->text);
            if (!format) {
                return {std::nullopt,
                        "unknown format '" + escapedForMessage(formatValue->text) + "' (text, json or openmetrics)"};
            }
            if (chosenFormat) {
                return {std::nullopt, "option '--format' given twice"};
            }
            chosenFormat = *format;
        } else if (const auto outputValue = optionValue(arguments, i, "--output")) {
            if (!outputValue->error.empty()) {
                return {std::nullopt, outputValue->error};
            }
            if (options.output) {
                return {std::nullopt, "option '--output' given twice"};
            }
            options.output = outputValue->text;
        } else if (a.starts_with("-")) {
            return {std::nullopt, "unknown option '" + escapedForMessage(a) + "'"};
        } else {
            return {std::nullopt, "unexpected argument '" + escapedForMessage(a) + "'"};
        }
        if (error) {
            return {std::nullopt, *error};
        }
    }
    if (chosenFormat) {
        options.format = *chosenFormat;
    }
    if (help) {
        options.mode = CommandLineOptions::Mode::help;
    } else if (version) {
        options.mode = CommandLineOptions::Mode::version;
    } else if (mode) {
        options.mode = *mode;
    }
    if ((chosenFormat || options.output) && options.mode != CommandLineOptions::Mode::snapshot &&
        options.mode != CommandLineOptions::Mode::help && options.mode != CommandLineOptions::Mode::version) {
        return {std::nullopt,
                chosenFormat ? "option '--format' needs --snapshot" : "option '--output' needs --snapshot"};
    }
    return {options, {}};
}

std::string commandLineHelp() {
    return "Usage: kelvane [OPTION]...\n"
           "Shows the sensors of this machine (its SMC, hwmon and batteries) in the system tray.\n"
           "\n"
           "  --smc-dump FILE  replay the SMC and registry of the dump FILE instead of this machine\n"
           "                   (- reads the dump from standard input)\n"
           "  --snapshot       read every sensor once, print the snapshot text and exit\n"
           "  --format FORMAT  with --snapshot: text (the default), json or openmetrics\n"
           "  --output FILE    with --snapshot: write FILE atomically instead of standard output\n"
           "  --dump-smc       print the SMC and registry as a dump file and exit\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "With --smc-dump the tray starts from a copy of the saved preferences and keeps\n"
           "every change in memory; --snapshot starts from the defaults. Neither ever\n"
           "changes the saved preferences.\n";
}

std::string commandLineVersion() { return "kelvane " KELVANE_VERSION "\n"; }

int runCommandLine(int& argc, char** argv, const CommandLineOptions& options, std::ostream& out, std::ostream& err,
                   bool endsProcess) {
    switch (options.mode) {
        case CommandLineOptions::Mode::help: out << commandLineHelp(); return finishOutput(out, err);
        case CommandLineOptions::Mode::version: out << commandLineVersion(); return finishOutput(out, err);
        case CommandLineOptions::Mode::snapshot: return runSnapshot(argc, argv, options, out, err, endsProcess);
        case CommandLineOptions::Mode::dumpSMC: return runDumpSMC(options, out, err);
        case CommandLineOptions::Mode::tray: break;
    }
    return fail(err, "this mode needs the tray");
}

namespace {

// Standard output and error for a command-line mode, as std::cout and std::cerr are made (the
// same buffers over stdio, std::cerr's unit buffering and tie), but only when a mode asks: with
// <iostream> every process, the tray's too, would build the C++ locale at start.
struct StandardStreams {
#if __has_include(<ext/stdio_sync_filebuf.h>)
    __gnu_cxx::stdio_sync_filebuf<char> outBuffer{stdout};
    __gnu_cxx::stdio_sync_filebuf<char> errBuffer{stderr};
    std::ostream out{&outBuffer};
    std::ostream err{&errBuffer};
    StandardStreams() {
        err.setf(std::ios_base::unitbuf);
        err.tie(&out);
    }
#else
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
#endif
};

}  // namespace

int kelvaneMain(int& argc, char** argv) {
#ifdef M_ARENA_MAX
    // A few threads that allocate little: one heap for all of them. A heap of a thread's own
    // grows and is trimmed again at every pass, and costs a mapping and page faults each time.
    mallopt(M_ARENA_MAX, 1);
#endif
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.options) {
        StandardStreams standard;
        standard.err << "kelvane: " << parsed.error << "\nTry 'kelvane --help' for more information.\n";
        return kUsageError;
    }
    const CommandLineOptions& options = *parsed.options;
    if (options.mode != CommandLineOptions::Mode::tray) {
        StandardStreams standard;
        return runCommandLine(argc, argv, options, standard.out, standard.err, true);
    }
    return runTray(argc, argv, options);
}

}  // namespace kelvane
