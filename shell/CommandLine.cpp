#include "CommandLine.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <iostream>
#include <ostream>

#include "DataSources.h"
#include "bridge/SMCBridge.h"
#include "bridge/replay/Dump.h"
#include "store/KelvaneModules.h"
#include "store/KelvaneStore.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0"
#endif

namespace kelvane {

namespace {

constexpr int kUsageError = 2;

int fail(std::ostream& err, const std::string& message) {
    err << "kelvane: " << message << '\n';
    return kUsageError;
}

int finishOutput(std::ostream& out, std::ostream& err) {
    out.flush();
    if (!out) {
        return fail(err, "cannot write to standard output");
    }
    return 0;
}

std::optional<DataSources> installSources(const std::optional<std::string>& dump, std::ostream& err) {
    try {
        DataSources sources = selectDataSources(dump);
        SMCBridge::setService(sources.service);
        SMCBridge::setRegistry(sources.registry);
        return sources;
    } catch (const std::exception& e) {
        fail(err, e.what());
        return std::nullopt;
    }
}

int runSnapshot(int& argc, char** argv, const CommandLineOptions& options, std::ostream& out, std::ostream& err) {
    QCoreApplication app(argc, argv);
    if (!installSources(options.smcDump, err)) {
        return kUsageError;
    }
    // Never the user's file: a snapshot must not drop their pins or hidden keys.
    KelvaneStore store(makeMemoryPreferences(), nullptr, {}, false);
    QEventLoop loop;
    QObject::connect(&store, &KelvaneStore::refreshCompleted, &loop, [&loop](bool full) {
        if (full) {
            loop.quit();
        }
    });
    store.refresh(true);
    loop.exec();
    out << store.exportText().toStdString() << '\n';
    store.shutdown();
    return finishOutput(out, err);
}

int runDumpSMC(const CommandLineOptions& options, std::ostream& out, std::ostream& err) {
    const auto sources = installSources(options.smcDump, err);
    if (!sources) {
        return kUsageError;
    }
    writeDump(out, sources->registry.get(),
              "written by kelvane " KELVANE_VERSION " --dump-smc\nsource: " + sources->description);
    SMCBridge::close();
    return finishOutput(out, err);
}

// The tray lives in a module of its own: the other modes load nothing of the GUI.
int runTray(int& argc, char** argv, const CommandLineOptions& options, std::ostream& err) {
    std::string error;
    using Entry = int (*)(int*, char**, const char*);
    const auto entry =
        reinterpret_cast<Entry>(kelvaneModuleSymbol(openKelvaneModule("kelvane-tray.so", error), "kelvane_tray_main"));
    if (entry == nullptr) {
        return fail(err, "cannot start the tray: " + (error.empty() ? std::string("kelvane-tray.so is damaged") : error));
    }
    return entry(&argc, argv, options.smcDump ? options.smcDump->c_str() : nullptr);
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLineOptions options;
    bool help = false;
    bool version = false;
    std::optional<CommandLineOptions::Mode> mode;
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
        } else if (a == "--smc-dump" || a.starts_with("--smc-dump=")) {
            std::string file;
            if (a == "--smc-dump") {
                if (i + 1 >= arguments.size()) {
                    return {std::nullopt, "option '--smc-dump' needs a FILE"};
                }
                file = arguments[++i];
            } else {
                file = a.substr(std::string_view("--smc-dump=").size());
            }
            if (file.empty()) {
                return {std::nullopt, "option '--smc-dump' needs a FILE"};
            }
            if (options.smcDump) {
                return {std::nullopt, "option '--smc-dump' given twice"};
            }
            options.smcDump = std::move(file);
        } else if (a.starts_with("-")) {
            return {std::nullopt, "unknown option '" + a + "'"};
        } else {
            return {std::nullopt, "unexpected argument '" + a + "'"};
        }
        if (error) {
            return {std::nullopt, *error};
        }
    }
    if (help) {
        options.mode = CommandLineOptions::Mode::help;
    } else if (version) {
        options.mode = CommandLineOptions::Mode::version;
    } else if (mode) {
        options.mode = *mode;
    }
    return {options, {}};
}

std::string commandLineHelp() {
    return "Usage: kelvane [OPTION]...\n"
           "Shows the sensors of this machine's SMC in the system tray.\n"
           "\n"
           "  --smc-dump FILE  replay the SMC and registry of the dump FILE instead of this machine\n"
           "  --snapshot       read every sensor once, print the snapshot text and exit\n"
           "  --dump-smc       print the SMC and registry as a dump file and exit\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "With --smc-dump, --snapshot or --dump-smc, preferences are kept in memory only;\n"
           "the saved ones are never changed.\n";
}

std::string commandLineVersion() { return "kelvane " KELVANE_VERSION "\n"; }

int runCommandLine(int& argc, char** argv, const CommandLineOptions& options, std::ostream& out, std::ostream& err) {
    switch (options.mode) {
    case CommandLineOptions::Mode::help:
        out << commandLineHelp();
        return finishOutput(out, err);
    case CommandLineOptions::Mode::version:
        out << commandLineVersion();
        return finishOutput(out, err);
    case CommandLineOptions::Mode::snapshot: return runSnapshot(argc, argv, options, out, err);
    case CommandLineOptions::Mode::dumpSMC: return runDumpSMC(options, out, err);
    case CommandLineOptions::Mode::tray: break;
    }
    return fail(err, "this mode needs the tray");
}

int kelvaneMain(int& argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.options) {
        std::cerr << "kelvane: " << parsed.error << "\nTry 'kelvane --help' for more information.\n";
        return kUsageError;
    }
    const CommandLineOptions& options = *parsed.options;
    if (options.mode != CommandLineOptions::Mode::tray) {
        return runCommandLine(argc, argv, options, std::cout, std::cerr);
    }
    return runTray(argc, argv, options, std::cerr);
}

}  // namespace kelvane
