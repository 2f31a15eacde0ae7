/*
 * Turns the program's arguments into checked options, a request for help or one error message.
 * ParseCommandLine works in two passes: the first sorts the arguments into paths, flags and values
 * still in bytes, and the second decodes and parses the values and then tests which options may
 * stand together. So an unknown option anywhere is reported before a bad value, and --help is
 * answered before any value is parsed. The first error found ends the parsing. Paths pass through
 * undecoded, because they are in the file system's encoding and not in the system code page.
 */
#include "batch/batch_options.h"

#include <QRegularExpression>

#include <algorithm>
#include <string_view>

#include "batch/batch_text.h"
#include "photo/photo_property.h"
#include "photo/property_codecs.h"
#include "platform/code_page.h"

namespace batch {
namespace {

// A Flag refuses an attached value; a Value option without one takes the next argument.
enum class OptionKind { Flag, Value };

struct OptionName {
  std::string_view name;       // the one the messages use
  std::string_view shortName;  // empty when there is none
  OptionKind kind;
};

// The long name is an option's identity: ParseCommandLine stores it and compares with it, so its
// spelling must match the literals used there. The help text lists the same options and changes
// together with this table.
constexpr OptionName kOptions[] = {
    {"--make", "", OptionKind::Value},     {"--model", "", OptionKind::Value},
    {"--date", "", OptionKind::Value},     {"--exposure", "", OptionKind::Value},
    {"--shift", "", OptionKind::Value},    {"--offset", "", OptionKind::Value},
    {"--remove", "", OptionKind::Flag},    {"--keep-time", "", OptionKind::Flag},
    {"--dry-run", "-n", OptionKind::Flag}, {"--recursive", "-r", OptionKind::Flag},
    {"--jobs", "-j", OptionKind::Value},   {"--help", "-h", OptionKind::Flag},
};

// Names must match in full, so "--rec" finds nothing. The pointer leads into the constant table
// and stays valid after the argument is gone.
const OptionName* FindOption(std::string_view name) {
  for (const OptionName& option : kOptions) {
    if (name == option.name || (!option.shortName.empty() && name == option.shortName)) {
      return &option;
    }
  }
  return nullptr;
}

QString Shown(std::string_view bytes) {
  return QString::fromStdU16String(platform::DecodeFromCodePage(bytes, platform::SystemCodePage()));
}

// The four property options in the property table's order.
constexpr std::string_view kPropertyOptions[] = {"--make", "--model", "--date", "--exposure"};

// None when the text is no number or does not fit 64 bits. ParseShift and ParseOffset dereference
// the result untested, which holds because their patterns capture at most seven digits and nothing
// else.
std::optional<std::int64_t> Number(const QString& digits) {
  bool ok = false;
  const qint64 value = digits.toLongLong(&ok);
  return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

}  // namespace

std::optional<std::int64_t> ParseShift(const QString& text) {
  // Days and hours are capped at 7 digits: far more than the 9999 years a date may span, and
  // small enough that the seconds cannot overflow.
  static const QRegularExpression shape(
      QStringLiteral(R"(^([+-]?)(?:(\d{1,7}) +)?(\d{1,7}):(\d\d)(?::(\d\d))?$)"));
  const QRegularExpressionMatch match = shape.match(text);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  // The day group is optional, so whether it took part decides how the hours are read. "1 02:00"
  // gives 1 day and 2 hours, (1 * 24 + 2) * 3600 = 93600 seconds.
  const bool withDays = match.hasCaptured(2);
  const std::int64_t days = withDays ? *Number(match.captured(2)) : 0;
  const std::int64_t hours = *Number(match.captured(3));
  const std::int64_t minutes = *Number(match.captured(4));
  const std::int64_t seconds = match.hasCaptured(5) ? *Number(match.captured(5)) : 0;
  // Hours may pass 23 when no days are given: "36:00" is 129600 seconds, while "1 36:00" is
  // refused.
  if ((withDays && hours > 23) || minutes > 59 || seconds > 59) {
    return std::nullopt;
  }
  const std::int64_t total = ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
  // The sign covers days and time together: "-1 02:00" is -93600 seconds, not a day back and two
  // hours forward.
  return match.captured(1) == u"-" ? -total : total;
}

std::optional<std::string> ParseOffset(const QString& text) {
  static const QRegularExpression shape(QStringLiteral(R"(^([+-])(\d\d):(\d\d)$)"));
  const QRegularExpressionMatch match = shape.match(text);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  const std::int64_t minutes = *Number(match.captured(2)) * 60 + *Number(match.captured(3));
  const bool east = match.captured(1) == u"+";
  // The minutes need their own test, since "+05:60" adds up to 360 and would pass the limit. The
  // limits differ by side: "+14:00" is 840 minutes and passes, "-12:30" is 750 and exceeds 720.
  if (*Number(match.captured(3)) > 59 || minutes > (east ? 14 * 60 : 12 * 60)) {
    return std::nullopt;
  }
  return text.toStdString();
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments, int defaultJobs) {
  BatchOptions options;
  options.jobs = defaultJobs;
  // The names in both lists are views of the option table's literals, not of the arguments. The
  // values are copies in the order given, so the second pass reports the leftmost bad one.
  std::vector<std::pair<std::string_view, std::string>> values;  // value options as given
  std::vector<std::string_view> flags;
  bool onlyPaths = false;
  // Looks an option up by its long name, whichever form the user typed.
  const auto given = [&](std::string_view name) {
    return std::find(flags.begin(), flags.end(), name) != flags.end() ||
           std::any_of(values.begin(), values.end(),
                       [&](const auto& value) { return value.first == name; });
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and an empty argument count as paths. After "--" so does everything else, which
    // lets a file name begin with a dash.
    if (onlyPaths || argument.size() < 2 || argument[0] != '-') {
      options.paths.push_back(argument);
      continue;
    }
    if (argument == "--") {
      onlyPaths = true;
      continue;
    }
    std::string_view name = argument;
    std::optional<std::string> value;
    if (argument.starts_with("--")) {
      // Splits at the first "=", so the value may hold more of them. "--make=" gives an empty
      // value, which differs from a missing one and does not take the next argument.
      if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
        name = std::string_view(argument).substr(0, equals);
        value = argument.substr(equals + 1);
      }
    } else if (argument.size() > 2) {
      // The rest of a short option is its value: "-j4" becomes "-j" and "4". "-rn" becomes "-r"
      // with "n" attached and is refused below, so short flags cannot be joined.
      name = std::string_view(argument).substr(0, 2);  // -j4
      value = argument.substr(2);
    }
    const OptionName* option = FindOption(name);
    const bool attachedToShort = value && !argument.starts_with("--");
    if (option == nullptr || (option->kind == OptionKind::Flag && attachedToShort)) {
      return UsageError{BatchText::tr("unknown option %1").arg(Shown(argument))};
    }
    if (option->kind == OptionKind::Flag && value) {
      return UsageError{BatchText::tr("%1 takes no value").arg(Shown(option->name))};
    }
    // Help wins over everything that follows it, but an error in an earlier argument has already
    // been returned.
    if (option->name == "--help") {
      return HelpRequested{};
    }
    // Both forms share the long name, so "-n --dry-run" is a repetition too.
    if (given(option->name)) {
      return UsageError{BatchText::tr("%1 is given twice").arg(Shown(option->name))};
    }
    if (option->kind == OptionKind::Flag) {
      flags.push_back(option->name);
      continue;
    }
    if (!value) {
      if (i + 1 >= arguments.size()) {
        return UsageError{BatchText::tr("%1 needs a value").arg(Shown(option->name))};
      }
      // The next argument is taken even if it starts with a dash, which "--shift -1:00" needs.
      // Stepping the index keeps it from being read again as an option.
      value = arguments[++i];
    }
    values.emplace_back(option->name, *value);
  }

  options.remove = given("--remove");
  options.keepTime = given("--keep-time");
  options.dryRun = given("--dry-run");
  options.recursive = given("--recursive");
  const platform::CodePage codePage = platform::SystemCodePage();
  for (const auto& [name, bytes] : values) {
    const QString text = Shown(bytes);
    if (name == "--jobs") {
      // The test of the first character refuses a sign, which the number conversion alone would
      // accept, as in "+4".
      const std::optional<std::int64_t> jobs =
          text.isEmpty() || !text[0].isDigit() ? std::nullopt : Number(text);
      if (!jobs || *jobs < 1 || *jobs > kMaxJobs) {
        return UsageError{BatchText::tr("-j takes a number of files from 1 to %1, not \"%2\"")
                              .arg(kMaxJobs)
                              .arg(text)};
      }
      options.jobs = static_cast<int>(*jobs);
    } else if (name == "--shift") {
      options.shiftSeconds = ParseShift(text);
      if (!options.shiftSeconds) {
        return UsageError{BatchText::tr("--shift takes [-]D HH:MM[:SS] or [-]HH:MM[:SS], not "
                                        "\"%1\"; days and time are one argument: --shift "
                                        "\"1 02:00\"")
                              .arg(text)};
      }
    } else if (name == "--offset") {
      options.offset = ParseOffset(text);
      if (!options.offset) {
        return UsageError{
            BatchText::tr("--offset takes +HH:MM or -HH:MM from -12:00 to +14:00, not \"%1\"")
                .arg(text)};
      }
    } else {
      // Whatever has no branch above must be one of the four property options. A new value option
      // needs its own branch, or the search ends at index 4, past the end of the tables.
      const auto row = std::find(std::begin(kPropertyOptions), std::end(kPropertyOptions), name);
      const auto index = static_cast<std::size_t>(row - std::begin(kPropertyOptions));
      const PhotoProperty& property = kPhotoProperties[index];
      try {
        options.set[index] = FieldTextToPropertyItem(property, text.toStdU16String(), codePage);
      } catch (const EConvertError& error) {
        return UsageError{QStringLiteral("--exposure: ") +
                          QString::fromStdU16String(error.Message())};
      }
    }
  }

  if (options.remove) {
    // --offset is not in this list, so it may go with --remove.
    for (std::string_view name : {"--make", "--model", "--date", "--exposure", "--shift"}) {
      if (given(name)) {
        return UsageError{BatchText::tr("--remove cannot be combined with %1").arg(Shown(name))};
      }
    }
  }
  if (given("--date") && given("--shift")) {
    return UsageError{
        BatchText::tr("--date and --shift cannot be combined: both set the date "
                      "taken")};
  }
  // Counts what was given, not what it will do: "--shift 0:00" holds a value of 0 and passes, and
  // so does a property option with blank text.
  const bool changesSomething =
      options.remove || options.shiftSeconds || options.offset ||
      std::any_of(std::begin(kPropertyOptions), std::end(kPropertyOptions), given);
  if (!changesSomething) {
    return UsageError{
        BatchText::tr("nothing to change: give at least one of --make, --model, "
                      "--date, --exposure, --shift, --offset and --remove")};
  }
  if (options.paths.empty()) {
    return UsageError{BatchText::tr("no file or folder given")};
  }
  return options;
}

QString HelpText(int defaultJobs) {
  return BatchText::tr(
             "Usage: photo-properties-batch [OPTIONS] PATH...\n"
             "Changes the camera and photo properties of many JPEG photos at once, in place and\n"
             "losslessly. PATH is a file or a folder; a folder's own files are taken, and -r\n"
             "takes its subfolders too. Only .jpg and .jpeg files are changed; other files are\n"
             "listed as skipped.\n"
             "\n"
             "What to change:\n"
             "  --make TEXT         set the camera's maker\n"
             "  --model TEXT        set the camera's model\n"
             "  --date TEXT         set the date taken (YYYY:MM:DD HH:MM:SS)\n"
             "  --exposure TEXT     set the exposure time (1/250, or 250)\n"
             "  --shift TIME        move the dates taken, digitized and changed by TIME:\n"
             "                      [-]D HH:MM[:SS] or [-]HH:MM[:SS], e.g. \"-1 02:00\" or 7:00\n"
             "  --offset ZONE       write the dates' time zone, +HH:MM or -HH:MM (+09:00)\n"
             "  --remove            remove the maker, model, date taken and exposure time\n"
             "\n"
             "How:\n"
             "  --keep-time         keep each file's modification time\n"
             "  -n, --dry-run       show every change, old and new, and write nothing\n"
             "  -r, --recursive     take the subfolders' files too\n"
             "  -j, --jobs N        work on N files at once (default: %1, the processors)\n"
             "  -h, --help          show this help\n"
             "\n"
             "XMP and IPTC copies of a changed property follow it. Each file is written beside\n"
             "itself, checked and then renamed over the old one; a read-only file is refused.\n"
             "Exit status: 0 when no file failed, 1 when one did, 2 for a bad command line,\n"
             "130 or 143 when SIGINT or SIGTERM stopped it between files.\n")
      .arg(defaultJobs);
}

}  // namespace batch
