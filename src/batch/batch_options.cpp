// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch/batch_options.h"

#include <QRegularExpression>

#include <algorithm>
#include <string_view>
#include <utility>

#include "batch/batch_text.h"
#include "batch/run_journal.h"
#include "photo/photo_property.h"
#include "photo/property_codecs.h"
#include "platform/code_page.h"

namespace batch {
namespace {

// Decodes bytes from the system's code page into text for messages and for the options whose
// values are read as text. The photo's name in --shift-from goes through it only inside an error
// message, so the name that is stored keeps its original bytes.
QString Shown(std::string_view bytes) {
  return QString::fromStdU16String(platform::DecodeFromCodePage(bytes, platform::SystemCodePage()));
}

// The whole text must be one number that fits 64 bits: "12x", an empty text and an overflow all
// give nullopt. ParseShift and ParseOffset dereference the result unchecked, which holds because
// their patterns let through only one to seven digits.
std::optional<std::int64_t> Number(const QString& digits) {
  bool ok = false;
  const qint64 value = digits.toLongLong(&ok);
  return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

// Reads an option's text into the options; the message when the text is not one it takes. A
// property's text is read as the window reads its field, which throws EConvertError.
using TakeText = std::optional<QString> (*)(const QString& text, BatchOptions& options);
// The same for a value that holds a file's name, read as the system handed it over.
using TakeBytes = std::optional<QString> (*)(const std::string& bytes, BatchOptions& options);

// The row is a template argument so that each property gets a plain function of its own, whose
// address fits the TakeText column of kOptions. The row given there must be that property's index
// in kPhotoProperties, or the option would set another property.
template <std::size_t row>  // of kPhotoProperties
std::optional<QString> TakeProperty(const QString& text, BatchOptions& options) {
  // A text the property cannot take leaves here as EConvertError. TakeOptions catches it and puts
  // the option's name in front of its message.
  options.set[row] = FieldTextToPropertyItem(kPhotoProperties[row], text.toStdU16String(),
                                             platform::SystemCodePage());
  return std::nullopt;
}

std::optional<QString> TakeShift(const QString& text, BatchOptions& options) {
  options.shiftSeconds = ParseShift(text);
  // This tests whether a shift was read, not its size: "0:00" gives a shift of 0 seconds and is
  // accepted here.
  if (options.shiftSeconds) {
    return std::nullopt;
  }
  return BatchText::tr(
             "--shift takes [-]D HH:MM[:SS] or [-]HH:MM[:SS], not "
             "\"%1\"; days and time are one argument: --shift "
             "\"1 02:00\"")
      .arg(text);
}

// PHOTO=YYYY:MM:DD HH:MM:SS; the time holds no '=', the photo's name may.
std::optional<QString> TakeShiftFrom(const std::string& value, BatchOptions& options) {
  // The search runs from the end, so "a=b.jpg=2024:05:01 10:00:00" splits into the photo "a=b.jpg"
  // and the time after the last '='.
  const std::size_t equals = value.rfind('=');
  const std::optional<ExifDateTime> trueTime =
      equals == std::string::npos ? std::nullopt
                                  : ParseExifDate(std::string_view(value).substr(equals + 1));
  // A value with no '=' at all has no time either, so trueTime covers it. Position 0 means an
  // empty photo name, which is refused even when the time is good.
  if (equals == 0 || !trueTime) {
    return BatchText::tr(
               "--shift-from takes PHOTO=YYYY:MM:DD HH:MM:SS, the true time when PHOTO was "
               "taken, not \"%1\"")
        .arg(Shown(value));
  }
  // Only the two parts are kept. The shift depends on the date inside the photo, and nothing is
  // opened while the command line is read.
  options.shiftFrom = ShiftFrom{value.substr(0, equals), *trueTime};
  return std::nullopt;
}

std::optional<QString> TakeOffset(const QString& text, BatchOptions& options) {
  // The zone is stored as its text, not as a number of minutes, because ParseOffset only checks it
  // and hands it back.
  options.offset = ParseOffset(text);
  if (options.offset) {
    return std::nullopt;
  }
  return BatchText::tr("--offset takes +HH:MM or -HH:MM from -12:00 to +14:00, not \"%1\"")
      .arg(text);
}

std::optional<QString> TakeJobs(const QString& text, BatchOptions& options) {
  // Digits only: toLongLong would take "+3" as well.
  const std::optional<std::int64_t> jobs =
      text.isEmpty() || !text[0].isDigit() ? std::nullopt : Number(text);
  if (!jobs || *jobs < 1 || *jobs > kMaxJobs) {
    // The limit is filled in before the user's text. In the other order, a "%1" typed by the user
    // would be taken for the placeholder and replaced by the limit.
    return BatchText::tr("-j takes a number of files from 1 to %1, not \"%2\"")
        .arg(kMaxJobs)
        .arg(text);
  }
  options.jobs = static_cast<int>(*jobs);
  return std::nullopt;
}

// --undo's run (the last when none): taken from the next argument unless that is an option.
std::optional<QString> TakeUndo(const QString& text, BatchOptions& options) {
  // Empty text stands for the last run and skips the check. It comes from a bare --undo as well as
  // from "--undo=".
  if (!text.isEmpty() && !IsRunId(text.toStdString())) {
    return BatchText::tr("--undo takes a run that --runs lists, not \"%1\"").arg(text);
  }
  options.undo = text.toStdString();
  return std::nullopt;
}

// The kind decides how ReadOption treats a value: Flag and Help refuse one, Value must have one,
// attached or as the next argument, and OptionalValue may go without.
enum class OptionKind { Flag, Value, OptionalValue, Help };

// One row of the option table. TakeOptions relies on the kind matching the pointers: a Flag needs
// flag, and a Value or OptionalValue needs take or takeBytes, with takeBytes going first. Help
// needs none, since it ends the parse before its row could be recorded.
struct Option {
  std::string_view name;       // the one the messages use
  std::string_view shortName;  // empty when there is none
  OptionKind kind;
  bool BatchOptions::*flag = nullptr;  // what a flag switches on
  TakeText take = nullptr;             // how a value option reads its text
  TakeBytes takeBytes = nullptr;       // or its bytes
};

constexpr Option FlagOption(std::string_view name, std::string_view shortName,
                            bool BatchOptions::*flag) {
  return {name, shortName, OptionKind::Flag, flag, nullptr};
}

constexpr Option ValueOption(std::string_view name, std::string_view shortName, TakeText take) {
  return {name, shortName, OptionKind::Value, nullptr, take};
}

constexpr Option OptionalValueOption(std::string_view name, TakeText take) {
  return {name, "", OptionKind::OptionalValue, nullptr, take};
}

// Leaving take null and setting takeBytes makes TakeOptions hand over the value undecoded, so a
// file name that does not survive decoding can still be found.
constexpr Option BytesOption(std::string_view name, TakeBytes take) {
  return {name, "", OptionKind::Value, nullptr, nullptr, take};
}

// ReadOption looks up every option here. The rules in CombinationError and the usage in HelpText
// name options by their text, so a new or renamed option has to be carried over there by hand: a
// name that is missing here merely counts as not given.
constexpr Option kOptions[] = {
    ValueOption("--make", "", TakeProperty<0>),
    ValueOption("--model", "", TakeProperty<1>),
    ValueOption("--date", "", TakeProperty<2>),
    ValueOption("--exposure", "", TakeProperty<3>),
    ValueOption("--shift", "", TakeShift),
    BytesOption("--shift-from", TakeShiftFrom),
    ValueOption("--offset", "", TakeOffset),
    FlagOption("--remove", "", &BatchOptions::remove),
    FlagOption("--remove-location", "", &BatchOptions::removeLocation),
    FlagOption("--list-location", "", &BatchOptions::listLocation),
    FlagOption("--keep-time", "", &BatchOptions::keepTime),
    FlagOption("--no-sidecars", "", &BatchOptions::noSidecars),
    FlagOption("--dry-run", "-n", &BatchOptions::dryRun),
    FlagOption("--recursive", "-r", &BatchOptions::recursive),
    ValueOption("--jobs", "-j", TakeJobs),
    OptionalValueOption("--undo", TakeUndo),
    FlagOption("--runs", "", &BatchOptions::listRuns),
    FlagOption("--again", "", &BatchOptions::again),
    {"--help", "-h", OptionKind::Help},
};

// Names match in full only, with no abbreviations. The result points into the static table, so it
// stays valid and can be stored; null means the option is unknown.
const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    // The check for an empty short name keeps the rows without one from matching an empty name.
    if (name == option.name || (!option.shortName.empty() && name == option.shortName)) {
      return &option;
    }
  }
  return nullptr;
}

struct GivenOption {
  const Option* option;
  std::string value;  // as given, in the system's code page; empty for a flag
};

// Takes the long name only. "-j" and "--jobs" are recorded as the same table row, so asking for
// "--jobs" finds both.
bool IsGiven(const std::vector<GivenOption>& given, std::string_view name) {
  return std::any_of(given.begin(), given.end(),
                     [&](const GivenOption& option) { return option.option->name == name; });
}

// "--name=value" and "-xvalue" (-j4) carry their value; any other option stands alone.
std::pair<std::string_view, std::optional<std::string>> SplitOption(const std::string& argument) {
  // The returned name is a view into the argument, which must outlive it, while an attached value
  // is copied.
  if (argument.starts_with("--")) {
    // The first '=' ends the name and later ones stay in the value: "--shift-from=a.jpg=2024:05:01
    // 10:00:00" keeps "a.jpg=2024:05:01 10:00:00" whole. An '=' with nothing after it gives an
    // empty value, which differs from no value.
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
      return {std::string_view(argument).substr(0, equals), argument.substr(equals + 1)};
    }
  } else if (argument.size() > 2) {
    // A short option is one letter, and everything behind it is the value, an '=' included: "-j=4"
    // yields "=4", which TakeJobs refuses.
    return {std::string_view(argument).substr(0, 2), argument.substr(2)};
  }
  return {argument, std::nullopt};
}

// The option at arguments[at], and its value from the next argument when it is not attached.
// Help, or the reason the command line cannot run, stops the parse.
std::optional<ParsedCommandLine> ReadOption(const std::vector<std::string>& arguments,
                                            std::size_t& at, std::vector<GivenOption>& given) {
  const std::string& argument = arguments[at];
  auto [name, value] = SplitOption(argument);
  const Option* option = FindOption(name);
  const bool takesValue = option != nullptr && (option->kind == OptionKind::Value ||
                                                option->kind == OptionKind::OptionalValue);
  // Short flags do not bundle: -rn is no option of ours.
  if (option == nullptr || (!takesValue && value && !argument.starts_with("--"))) {
    // The whole argument is shown rather than the split name, so "-rn" is reported as typed and
    // not as the valid "-r".
    return UsageError{BatchText::tr("unknown option %1").arg(Shown(argument))};
  }
  if (!takesValue && value) {
    return UsageError{BatchText::tr("%1 takes no value").arg(Shown(option->name))};
  }
  // Help wins over bad values and bad combinations, which are checked later, so "--jobs 0 --help"
  // shows the help. An unknown option that stands before it is still reported first.
  if (option->kind == OptionKind::Help) {
    return HelpRequested{};
  }
  // Comparing table rows catches mixed spellings too: "-j 2 --jobs 3" is refused, and the message
  // uses the long name.
  if (IsGiven(given, option->name)) {
    return UsageError{BatchText::tr("%1 is given twice").arg(Shown(option->name))};
  }
  if (option->kind == OptionKind::OptionalValue && !value) {
    // An argument starting with '-' is left for the next round, so "--undo -j 2" undoes the last
    // run with two jobs. Any other argument is taken as the run, even one meant as a path.
    if (at + 1 < arguments.size() && !arguments[at + 1].starts_with('-')) {
      // Moving the caller's index makes the loop in ReadArguments pass over the value instead of
      // reading it as a path.
      value = arguments[++at];
    }
  } else if (takesValue && !value) {
    if (at + 1 >= arguments.size()) {
      return UsageError{BatchText::tr("%1 needs a value").arg(Shown(option->name))};
    }
    // A required value is taken even when it starts with '-', without which "--shift" "-1 02:00"
    // could not be written as two arguments. It follows that "--make -n" sets the maker to "-n".
    value = arguments[++at];
  }
  given.push_back({option, value.value_or(std::string())});
  return std::nullopt;
}

// After "--" every argument is a path, before it "-" and those not starting with "-".
std::optional<ParsedCommandLine> ReadArguments(const std::vector<std::string>& arguments,
                                               std::vector<GivenOption>& given,
                                               std::vector<std::string>& paths) {
  bool onlyPaths = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    // The size test makes a lone "-" and an empty argument paths, and it guards the look at the
    // first character. Options and paths may be mixed in any order until "--".
    if (onlyPaths || argument.size() < 2 || argument[0] != '-') {
      paths.push_back(argument);
    } else if (argument == "--") {
      onlyPaths = true;
    } else if (std::optional<ParsedCommandLine> stop = ReadOption(arguments, at, given)) {
      return stop;
    }
  }
  return std::nullopt;
}

// Values are read only once every argument is: an unknown option is told before a bad value, and
// of the bad values the first given.
std::optional<QString> TakeOptions(const std::vector<GivenOption>& given, BatchOptions& options) {
  for (const auto& [option, value] : given) {
    if (option->kind == OptionKind::Flag) {
      options.*(option->flag) = true;
      continue;
    }
    try {
      // Both readers return the message on failure and nullopt on success, so the first bad value
      // ends the loop. Options already filled in do not matter then, since ParseCommandLine
      // returns the error in their place.
      if (std::optional<QString> error = option->takeBytes ? option->takeBytes(value, options)
                                                           : option->take(Shown(value), options)) {
        return error;
      }
    } catch (const EConvertError& error) {
      // As the window tells it, after the option's name.
      return Shown(option->name) + QStringLiteral(": ") +
             QString::fromStdU16String(error.Message());
    }
  }
  return std::nullopt;
}

// Options that do not go together, and a command line with nothing to change or nowhere.
std::optional<QString> CombinationError(const std::vector<GivenOption>& given,
                                        const std::vector<std::string>& paths) {
  // The rules run in a fixed order and the first one broken is told. They look at names only, so
  // each value has already been read and accepted by then.
  const auto isGiven = [&](std::string_view name) { return IsGiven(given, name); };
  // Undo and the list of runs take nothing else: the journal names the files.
  for (std::string_view alone : {"--undo", "--runs"}) {
    if (!isGiven(alone)) {
      continue;
    }
    for (const GivenOption& other : given) {
      // --jobs is let through because it changes only how the work is done. --undo together with
      // --runs is refused in the round for --undo.
      if (other.option->name != alone && other.option->name != "--jobs") {
        return BatchText::tr("%1 cannot be combined with %2")
            .arg(Shown(alone), Shown(other.option->name));
      }
    }
    if (!paths.empty()) {
      return BatchText::tr("%1 takes no file or folder: the journal names them").arg(Shown(alone));
    }
    // Returning here skips the checks below, which would otherwise demand a change and a path that
    // these two commands do not have.
    return std::nullopt;
  }
  if (isGiven("--again") && !isGiven("--shift") && !isGiven("--shift-from")) {
    return BatchText::tr("--again goes with --shift or --shift-from");
  }
  // The refused options set or move what --remove takes out. --offset and --remove-location are
  // not in the list and may go with it.
  if (isGiven("--remove")) {
    for (std::string_view name :
         {"--make", "--model", "--date", "--exposure", "--shift", "--shift-from"}) {
      if (isGiven(name)) {
        return BatchText::tr("--remove cannot be combined with %1").arg(Shown(name));
      }
    }
  }
  if (isGiven("--date") && isGiven("--shift")) {
    return BatchText::tr(
        "--date and --shift cannot be combined: both set the date "
        "taken");
  }
  if (isGiven("--date") && isGiven("--shift-from")) {
    return BatchText::tr("--date and --shift-from cannot be combined: both set the date taken");
  }
  if (isGiven("--shift") && isGiven("--shift-from")) {
    return BatchText::tr("--shift and --shift-from cannot be combined: give one shift");
  }
  // The options that count as a change. The "nothing to change" message below spells out the same
  // names, so the two lists have to be kept alike.
  constexpr std::string_view kChanges[] = {"--make",     "--model",           "--date",
                                           "--exposure", "--shift",           "--offset",
                                           "--remove",   "--remove-location", "--shift-from"};
  // Looking for locations is enough to do by itself, so this branch takes the place of the demand
  // for a change. Options outside kChanges, such as --recursive, may accompany it.
  if (isGiven("--list-location")) {
    for (std::string_view name : kChanges) {
      if (isGiven(name)) {
        return BatchText::tr("--list-location changes nothing and cannot be combined with %1")
            .arg(Shown(name));
      }
    }
  } else if (std::none_of(std::begin(kChanges), std::end(kChanges), isGiven)) {
    return BatchText::tr(
        "nothing to change: give at least one of --make, --model, --date, --exposure, --shift, "
        "--shift-from, --offset, --remove and --remove-location, or --list-location to look");
  }
  // Checked last, so a command line with no arguments at all is told that there is nothing to
  // change rather than that a path is missing.
  if (paths.empty()) {
    return BatchText::tr("no file or folder given");
  }
  return std::nullopt;
}

}  // namespace

// Gives the shift in seconds, or nullopt when the text has another shape or a part is out of
// range. Spaces are allowed only between days and hours, and the sign covers the whole shift, days
// and time together.
std::optional<std::int64_t> ParseShift(const QString& text) {
  // Days and hours are capped at 7 digits: far more than the 9999 years a date may span, and
  // small enough that the seconds cannot overflow.
  static const QRegularExpression shape(
      QStringLiteral(R"(^([+-]?)(?:(\d{1,7}) +)?(\d{1,7}):(\d\d)(?::(\d\d))?$)"));
  const QRegularExpressionMatch match = shape.match(text);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  const bool withDays = match.hasCaptured(2);
  const std::int64_t days = withDays ? *Number(match.captured(2)) : 0;
  const std::int64_t hours = *Number(match.captured(3));
  const std::int64_t minutes = *Number(match.captured(4));
  const std::int64_t seconds = match.hasCaptured(5) ? *Number(match.captured(5)) : 0;
  // Hours are limited to 23 only beside days: "30:00" is 108000 seconds, while "1 30:00" is
  // refused.
  if ((withDays && hours > 23) || minutes > 59 || seconds > 59) {
    return std::nullopt;
  }
  // "1 02:00" becomes (1 * 24 + 2) * 60 * 60 = 93600 seconds, and "-1 02:00" becomes -93600, which
  // is 26 hours back and not one day back plus two hours.
  const std::int64_t total = ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
  return match.captured(1) == u"-" ? -total : total;
}

// Checks the zone and returns the text unchanged, or nullopt. The sign and both digits of each
// part are required, so "9:00" and "+9:00" are refused.
std::optional<std::string> ParseOffset(const QString& text) {
  static const QRegularExpression shape(QStringLiteral(R"(^([+-])(\d\d):(\d\d)$)"));
  const QRegularExpressionMatch match = shape.match(text);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  const std::int64_t minutes = *Number(match.captured(2)) * 60 + *Number(match.captured(3));
  const bool east = match.captured(1) == u"+";
  // The minutes need their own check because the total can hide them: "+05:75" is 375 minutes,
  // well inside the limit. The limit itself differs by sign: "+14:00" (840) passes and "+14:01"
  // does not, "-12:00" (720) passes and "-12:30" (750) does not.
  if (*Number(match.captured(3)) > 59 || minutes > (east ? 14 * 60 : 12 * 60)) {
    return std::nullopt;
  }
  return text.toStdString();
}

// Works in three passes: ReadArguments sorts the arguments into given options and paths,
// TakeOptions reads the values into the options, and CombinationError judges the set as a whole.
// The first pass that objects decides the result, so the caller gets either complete options, a
// usage error or the request for help.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments, int defaultJobs) {
  BatchOptions options;
  // Set before the passes so that --jobs can overwrite it; without that option the default stands.
  options.jobs = defaultJobs;
  std::vector<GivenOption> given;
  // A stop is not always an error: it also carries the request for help, and is therefore passed
  // on as it is.
  if (std::optional<ParsedCommandLine> stop = ReadArguments(arguments, given, options.paths)) {
    return *stop;
  }
  if (std::optional<QString> error = TakeOptions(given, options)) {
    return UsageError{*error};
  }
  if (std::optional<QString> error = CombinationError(given, options.paths)) {
    return UsageError{*error};
  }
  return options;
}

// The usage is a single translatable text whose only placeholder, %1, takes the default number of
// jobs. It repeats limits and rules that the code enforces elsewhere, so a change to an option has
// to be made here as well.
QString HelpText(int defaultJobs) {
  return BatchText::tr(
             "Usage: photo-properties-batch [OPTIONS] PATH...\n"
             "Changes the camera and photo properties of many photos at once, in place and\n"
             "losslessly: JPEG, TIFF, DNG and the raw formats built on TIFF, HEIF, WebP and\n"
             "Canon CR3, each kept in its own format. PATH is a file or a folder; a folder's\n"
             "own files are taken, and -r takes its subfolders too; other files are listed\n"
             "as skipped. The files of one shot (IMG_0001.CR2 and IMG_0001.JPG) are told on\n"
             "one line, each with its own verdict.\n"
             "\n"
             "What to change:\n"
             "  --make TEXT         set the camera's maker\n"
             "  --model TEXT        set the camera's model\n"
             "  --date TEXT         set the date taken (YYYY:MM:DD HH:MM:SS)\n"
             "  --exposure TEXT     set the exposure time (1/250, or 250)\n"
             "  --shift TIME        move the dates taken, digitized and changed by TIME:\n"
             "                      [-]D HH:MM[:SS] or [-]HH:MM[:SS], e.g. \"-1 02:00\" or 7:00\n"
             "  --shift-from PHOTO=YYYY:MM:DD HH:MM:SS\n"
             "                      move them as --shift does, by the true time when PHOTO (a\n"
             "                      photo of a clock) was taken minus its DateTimeOriginal\n"
             "  --offset ZONE       write the dates' time zone, +HH:MM or -HH:MM (+09:00)\n"
             "  --remove            remove the maker, model, date taken and exposure time\n"
             "  --remove-location   remove where the photo was taken: the GPS data and the\n"
             "                      XMP GPS properties; place names and all else stay\n"
             "\n"
             "What to look at:\n"
             "  --list-location     list the files that carry a location; changes nothing\n"
             "\n"
             "How:\n"
             "  --keep-time         keep each file's modification time\n"
             "  --no-sidecars       leave the XMP sidecars (NAME.xmp, NAME.JPG.xmp) alone\n"
             "  -n, --dry-run       show every change, old and new, and write nothing\n"
             "  -r, --recursive     take the subfolders' files too\n"
             "  -j, --jobs N        work on N files at once (default: %1, the processors)\n"
             "  --again             shift files again that a recent run shifted by the same\n"
             "                      amount, without asking\n"
             "  -h, --help          show this help\n"
             "\n"
             "Undo:\n"
             "  --undo [RUN]        put back the values a run changed (default: the last run)\n"
             "                      in the files that still hold what it wrote; an undo is a\n"
             "                      run too, and can be undone\n"
             "  --runs              list the runs that can be undone\n"
             "\n"
             "XMP and IPTC copies of a changed property follow it, and so do those in the XMP\n"
             "sidecars of the batch's photos and raw files (NAME.xmp, NAME.EXT.xmp); nothing\n"
             "is added to them. Each file is written beside itself, checked and then renamed\n"
             "over the old one; a read-only file is refused.\n"
             "Each run that changes files keeps the old values in a journal in\n"
             "$XDG_STATE_HOME/photo-properties (~/.local/state/photo-properties), flushed\n"
             "before the first file is replaced; the last 100 runs of 90 days are kept.\n"
             "Exit status: 0 when no file failed, 1 when one did, 2 for a bad command line,\n"
             "130 or 143 when SIGINT or SIGTERM stopped it between files.\n")
      .arg(defaultJobs);
}

}  // namespace batch
