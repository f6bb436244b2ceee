#include "platform/ui/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace os {

std::optional<int> HandleCommandLine(int argc, char** argv, const CommandLineInfo& info) {
  // A core application only, for the parser's usage line: a GUI one would
  // connect to a display, which --help and --version must not need.
  int coreArgc = argc;
  QCoreApplication core(coreArgc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(info.program));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(info.version));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(info.description));
  // Not addHelpOption: its --help-all lists Qt's own options, which this
  // program does not take.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);

  const auto fail = [&](const QString& why) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", info.program, qPrintable(why), info.program);
    return 2;
  };
  if (!parser.parse(QCoreApplication::arguments())) return fail(parser.errorText());
  if (parser.isSet(help)) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("%s %s\n", info.program, info.version);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
  }
  return std::nullopt;
}

}  // namespace os
