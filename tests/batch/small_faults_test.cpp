// SPDX-License-Identifier: GPL-2.0-or-later
// Faults a hostile or damaged card once cost, through the real program: a sparse sidecar of
// hundreds of megabytes is refused by its size before it is read, a journal holding a number no
// run writes is refused before anything is undone, IPTC records left with no dataset go with
// their resource, and a symbolic link where a named photo's sidecar would be is told as the
// folder's walk tells it.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch_fixtures.h"
#include "exiftool.h"
#include "files.h"
#include "programs.h"

// Each table row lays files in a fresh scratch folder, returns the batch's arguments and judges
// the outcome of running the real program with them. The parameterised test joins these halves,
// and what laying or running learns for the judging, such as the photo's first bytes or the peak
// memory, passes through the fixture's members. A measured row is started by a helper through
// posix_spawn, with an environment built by hand from environ; the others go through the shared
// runner. The IPTC rows build their segment byte by byte and read it back with exiftool before the
// batch sees it.
extern char** environ;

namespace {

using support::ReadFile;

// Declared ahead because the row's functions take the fixture, while the fixture is itself
// parameterised by the row.
class ASmallFault;

struct FaultRow {
  // Becomes the end of the test's name, so it must be unique among the rows and hold only
  // characters googletest accepts there.
  const char* name;
  // Lays the files and gives the batch's arguments; empty to give up (the cause already failed).
  std::function<QStringList(ASmallFault&)> lay;
  std::function<void(ASmallFault&, const support::Outcome&)> expect;
  bool measured = false;  // the run's peak memory is held to kMaxPeakKb
};

// The batch alone takes some 30 MB here (60 MB under ASan); a sidecar read whole would take
// twice its 600 MB.
constexpr long kMaxPeakKb = 100 * 1024;

// Googletest finds this by the row's namespace and shows the name in a failure; without it the row
// would be printed as raw bytes.
void PrintTo(const FaultRow& row, std::ostream* out) {
  *out << row.name;
}

class ASmallFault : public testing::TestWithParam<FaultRow> {
 public:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    ASSERT_TRUE(QDir().mkpath(Photos()));
  }

  QString Photos() const { return QDir(scratch_.path()).filePath("photos"); }
  QString Photo(const QString& name) const { return QDir(Photos()).filePath(name); }
  // Must agree with the XDG_STATE_HOME that Run and RunMeasured set, since the journal rows look
  // here for what the batch wrote.
  QString Journals() const { return QDir(scratch_.path()).filePath("state/photo-properties"); }

  support::Outcome Run(const QStringList& arguments) const {
    QProcessEnvironment environment;
    environment.insert("XDG_STATE_HOME", QDir(scratch_.path()).filePath("state"));
    return support::RunBatch(arguments, environment);
  }

  // The same run, its peak memory measured by a small process that starts it, so that the figure
  // is the batch's own: a child this large test spawned would count this test's memory as well.
  support::Outcome RunMeasured(const QStringList& arguments) {
    const std::string peak = QDir(scratch_.path()).filePath("peak.txt").toStdString();
    // The helper comes first, then the file it writes the peak to, then the batch and its own
    // arguments.
    std::vector<std::string> strings{PP_PEAK_MEMORY, peak, PP_BATCH};
    for (const QString& argument : arguments) {
      strings.push_back(argument.toStdString());
    }
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string_view text = *variable;
      // The expected messages are English, so the caller's locale is dropped; the prefix LANG
      // covers LANGUAGE too. An inherited XDG_STATE_HOME is left out because a second entry of
      // that name is added below, and which of two a program reads is not certain.
      if (!text.starts_with("LC_") && !text.starts_with("LANG") &&
          !text.starts_with("XDG_STATE_HOME=")) {
        variables.emplace_back(text);
      }
    }
    variables.push_back("XDG_STATE_HOME=" + QDir(scratch_.path()).filePath("state").toStdString());
    // The pointers lead into the strings themselves, hence the reference: neither vector may be
    // changed or destroyed before posix_spawn returns. The null at the end is how the called
    // program finds the end of the list.
    const auto pointers = [](std::vector<std::string>& from) {
      std::vector<char*> to;
      for (std::string& text : from) {
        to.push_back(text.data());
      }
      to.push_back(nullptr);
      return to;
    };
    std::vector<char*> argv = pointers(strings);
    std::vector<char*> envp = pointers(variables);
    const std::string out = QDir(scratch_.path()).filePath("out.txt").toStdString();
    const std::string err = QDir(scratch_.path()).filePath("err.txt").toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both outputs go to files, not pipes, so the child cannot block on a full pipe while this
    // process only waits for it.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    // The error comes back as the return value, not in errno, and argv[0] is taken as a path
    // without a search of PATH.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    support::Outcome run;
    if (spawned != 0) {
      ADD_FAILURE() << "the batch cannot be started: " << spawned;
      return run;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
      ADD_FAILURE() << "the batch cannot be waited for";
      return run;
    }
    bool measured = false;
    peakKb_ = ReadFile(QString::fromStdString(peak)).trimmed().toLong(&measured);
    // A peak left at 0 would pass the upper limit in RefusedBySize, so a missing or unreadable
    // figure has to fail here.
    if (!measured || peakKb_ <= 0) {
      ADD_FAILURE() << "the batch's peak memory was not measured";
    }
    // The process waited for is the helper, so this is the batch's exit code as the helper passes
    // it on. An end by a signal gives -1, which matches no code a row expects.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = QString::fromUtf8(ReadFile(QString::fromStdString(out)));
    run.err = QString::fromUtf8(ReadFile(QString::fromStdString(err)));
    return run;
  }

  // Set by RunMeasured alone; it stays 0 in a row that is not measured.
  long peakKb_ = 0;
  QByteArray before_;  // the photo as laid
  QTemporaryDir scratch_;
};

// --- the sidecar ---

QStringList SparseSidecar(ASmallFault& test) {
  support::CopySample("Canon_40D.jpg", test.Photo("IMG_0001.JPG"));
  const int fd = ::open(test.Photo("IMG_0001.xmp").toLocal8Bit().constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A failed ASSERT returns nothing, which a function with a result cannot do, so the failure is
  // noted here and the empty list tells the test to stop.
  EXPECT_GE(fd, 0);
  if (fd < 0) {
    return {};
  }
  // Extending the file writes no data, so it takes next to no disk space while its size reads as
  // 600 * 1048576 = 629145600 bytes, the figure the refusal must name.
  EXPECT_EQ(::ftruncate(fd, off_t{600} << 20), 0);
  ::close(fd);
  return {"-j", "2", "--make", "Other", test.Photo("IMG_0001.JPG")};
}

void RefusedBySize(ASmallFault& test, const support::Outcome& run) {
  EXPECT_EQ(run.exitCode, 1) << run.Said();
  EXPECT_TRUE(run.out.contains(
      "failed: " + test.Photo("IMG_0001.xmp") +
      ": the XMP sidecar is beyond the limits of what is read (629145600 bytes is more than "
      "1048576 bytes)"))
      << run.Said();
  // The limit is 102400 kB. The sidecar is 614400 kB, so holding it whole even once would go well
  // past it.
  EXPECT_LT(test.peakKb_, kMaxPeakKb) << "peak " << test.peakKb_ << " kB";
}

// --- the journal ---

// A shift undone from a journal whose `key` was set to `value` by hand.
QStringList JournalWith(ASmallFault& test, const char* key, const char* value) {
  test.before_ = support::DatedJpeg(test.Photos());
  support::WriteFile(test.Photo("dated.jpg"), test.before_);
  const support::Outcome shift = test.Run({"--shift", "1:00", test.Photo("dated.jpg")});
  EXPECT_EQ(shift.exitCode, 0) << shift.Said();
  // The state folder is new for each test, so the one shift above must have left exactly one
  // journal.
  const QStringList runs = QDir(test.Journals()).entryList({"*.journal"}, QDir::Files);
  EXPECT_EQ(runs.size(), 1);
  if (runs.size() != 1) {
    return {};
  }
  const QString path = test.Journals() + "/" + runs.first();
  QString journal = QString::fromUtf8(ReadFile(path));
  // One hour is 3600 seconds, held as a string. The quote before the key keeps "shift" from
  // matching inside "copiesShift", and the count of one shows that the replacement below alters
  // that value and no other.
  const QString written = QStringLiteral("\"%1\":\"3600\"").arg(key);
  EXPECT_EQ(journal.count(written), 1) << journal.toStdString();
  journal.replace(written, QStringLiteral("\"%1\":\"%2\"").arg(key, value));
  support::WriteFile(path, journal.toUtf8());
  return {"--undo"};
}

// The returned function keeps only the pointer, so `said` must outlive it, as a string literal
// does. It also goes into the pattern unescaped, so it must hold no character with a meaning
// there; letters, digits, quotes and the minus sign have none.
std::function<void(ASmallFault&, const support::Outcome&)> RefusedJournal(const char* said) {
  return [said](ASmallFault& test, const support::Outcome& run) {
    EXPECT_EQ(run.exitCode, 1) << run.Said();
    EXPECT_TRUE(run.err.contains(QRegularExpression(
        QStringLiteral("run [0-9-]+ cannot be read: the journal's ") + said + " is out of range")))
        << run.Said();
    EXPECT_FALSE(run.out.contains("undoing run")) << run.Said();
    // The photo must still differ from the bytes laid first: a refusal that came after the undo
    // had begun would show here.
    EXPECT_NE(ReadFile(test.Photo("dated.jpg")), test.before_) << "the shift was undone";
  };
}

// The journal no longer says 3600 by now, yet the first bytes must come back exactly; an undo that
// merely subtracted the edited number from the dates would fail.
void Undone(ASmallFault& test, const support::Outcome& run) {
  EXPECT_EQ(run.exitCode, 0) << run.Said();
  EXPECT_EQ(ReadFile(test.Photo("dated.jpg")), test.before_) << run.Said();
}

// --- IPTC ---

QByteArray BigEndian(std::uint32_t value, int bytes) {
  QByteArray out;
  // The highest byte goes first, and bits above the asked width are dropped. For the value 8 in
  // two bytes, shift 8 gives 00 and shift 0 gives 08.
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.append(static_cast<char>((value >> shift) & 0xFF));
  }
  return out;
}

// Marker, record 2, dataset number, two-byte length, value. Dataset 55 with "20080530" becomes 1C
// 02 37 00 08 and the eight digits, 13 bytes in all.
QByteArray Dataset(std::uint8_t dataset, const QByteArray& value) {
  return QByteArray("\x1c\x02", 2) + static_cast<char>(dataset) + BigEndian(value.size(), 2) +
         value;
}

// The two zero bytes are an empty name padded to even length. The size field counts the data
// without its padding: 13 bytes of records are written as 13, then padded to 14, which makes a
// resource of 26 bytes.
QByteArray Resource(std::uint16_t id, const QByteArray& data) {
  QByteArray resource = "8BIM" + BigEndian(id, 2) + QByteArray(2, '\0') +
                        BigEndian(static_cast<std::uint32_t>(data.size()), 4) + data;
  return data.size() % 2 != 0 ? resource + '\0' : resource;
}

// The camera sample with an APP13 segment of these records, and their digest if `digest`,
// after its APP0 and Exif segments.
QStringList WithIptc(ASmallFault& test, const QByteArray& records, bool digest) {
  // The length 14 takes in the literal's closing zero, which belongs to the segment's signature.
  QByteArray payload = QByteArray("Photoshop 3.0", 14) + Resource(0x0404, records);
  if (digest) {
    payload += Resource(0x0425, QCryptographicHash::hash(records, QCryptographicHash::Md5));
  }
  QByteArray jpeg = ReadFile(support::Sample("Canon_40D.jpg"));
  qsizetype at = 2;
  // Plain char may be signed, and then 0xFF would read as -1 and match no marker.
  const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
  // Starts past the two-byte start marker and stops at the first segment that is neither APP0 nor
  // APP1. The bound keeps the marker and both length bytes inside the file.
  while (at + 4 <= jpeg.size() && byte(at) == 0xFF &&
         (byte(at + 1) == 0xE0 || byte(at + 1) == 0xE1)) {
    // A segment's length counts its own two bytes but not the marker, hence the extra 2: a length
    // of 16 at offset 2 leads to offset 20.
    at += 2 + ((byte(at + 2) << 8) | byte(at + 3));
  }
  // The date's resource alone makes a payload of 14 + 26 = 40 bytes, so the length written is 42.
  jpeg.insert(at,
              "\xFF\xED" + BigEndian(static_cast<std::uint32_t>(payload.size() + 2), 2) + payload);
  support::WriteFile(test.Photo("iptc.jpg"), jpeg);
  const QJsonObject read = support::ExifToolByGroup(test.Photo("iptc.jpg"));
  // Shows that exiftool can read the segment before the run; otherwise a badly built one would
  // pass for records the batch had removed.
  EXPECT_EQ(read.value("IPTC:DateCreated").toString(), "2008:05:30");
  return {"--remove", test.Photo("iptc.jpg")};
}

const QByteArray kDateCreated = Dataset(55, "20080530");

// `kept`: the IPTC tag left, if any; `digest`: what the digest resource holds now, if any.
std::function<void(ASmallFault&, const support::Outcome&)> IptcLeft(const char* kept,
                                                                    const char* digest) {
  return [kept, digest](ASmallFault& test, const support::Outcome& run) {
    EXPECT_EQ(run.exitCode, 0) << run.Said();
    const QByteArray written = ReadFile(test.Photo("iptc.jpg"));
    // Searched for in the raw bytes, because a resource left without any dataset would give
    // exiftool no IPTC tag to list.
    EXPECT_EQ(written.contains(QByteArray("8BIM\x04\x04", 6)), kept != nullptr);
    const QJsonObject read = support::ExifToolByGroup(test.Photo("iptc.jpg"));
    QStringList iptc;
    for (const QString& key : read.keys()) {
      if (key.startsWith("IPTC:")) {
        iptc << key;
      }
    }
    // The whole list is compared, so a tag left over fails as surely as one lost.
    EXPECT_EQ(iptc, kept != nullptr ? QStringList{kept} : QStringList{});
    EXPECT_FALSE(read.contains("ExifTool:Warning")) << support::Shown(read["ExifTool:Warning"]);
    EXPECT_EQ(read.value("Photoshop:IPTCDigest").toString(), digest);
  };
}

// --- symbolic links beside a named photo ---

QStringList LinkBeside(ASmallFault& test, const QString& sidecar, const QString& target) {
  support::CopySample("Canon_40D.jpg", test.Photo("IMG_0001.JPG"));
  // The target is stored as given: a relative one is resolved from the photos folder, and one that
  // does not exist still makes a link.
  EXPECT_TRUE(QFile::link(target, test.Photo(sidecar)));
  return {"-n", "--make", "Other", test.Photo("IMG_0001.JPG")};
}

std::function<void(ASmallFault&, const support::Outcome&)> ToldAsTheWalkTellsIt(
    const QString& sidecar) {
  return [sidecar](ASmallFault& test, const support::Outcome& named) {
    const QString line =
        "skipped: " + test.Photo(sidecar) + ": a symbolic link inside a folder is not followed";
    // The walk over the folder gives the wording to compare with. It must hold the line first, or
    // the check of the named run would have nothing to stand on.
    const support::Outcome walked = test.Run({"-n", "--make", "Other", test.Photos()});
    ASSERT_TRUE(walked.out.contains(line)) << walked.Said();
    // Exactly once: neither silence nor a repeated line will do.
    EXPECT_EQ(named.out.count(line), 1) << named.Said();
    EXPECT_EQ(named.exitCode, 0) << named.Said();
  };
}

// The fixture passed to both functions is the same object, so what `lay` stores in it is there for
// `expect`.
TEST_P(ASmallFault, isToldOrMendedAsItShouldBe) {
  const FaultRow& row = GetParam();
  const QStringList arguments = row.lay(*this);
  if (arguments.isEmpty()) {
    return;
  }
  row.expect(*this, row.measured ? RunMeasured(arguments) : Run(arguments));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ASmallFault,
    testing::Values(
        FaultRow{"aSparseSidecarIsRefusedBeforeItIsRead", SparseSidecar, RefusedBySize, true},
        FaultRow{"aShiftOfTheLowestNumberIsRefused",
                 [](ASmallFault& t) { return JournalWith(t, "shift", "-9223372036854775808"); },
                 RefusedJournal("shift \"-9223372036854775808\"")},
        FaultRow{
            "aCopiesShiftOfTheLowestNumberIsRefused",
            [](ASmallFault& t) { return JournalWith(t, "copiesShift", "-9223372036854775808"); },
            RefusedJournal("copiesShift \"-9223372036854775808\"")},
        FaultRow{"aShiftBeyondSixtyFourBitsIsRefused",
                 [](ASmallFault& t) { return JournalWith(t, "shift", "99999999999999999999"); },
                 RefusedJournal("shift \"99999999999999999999\"")},
        FaultRow{"theLongestShiftTheCommandLineTakesIsUndone",
                 [](ASmallFault& t) { return JournalWith(t, "shift", "863999999999"); }, Undone},
        FaultRow{"theOnlyDatasetTakesItsResource",
                 [](ASmallFault& t) { return WithIptc(t, kDateCreated, false); },
                 IptcLeft(nullptr, "")},
        FaultRow{"theOnlyDatasetLeavesItsDigestOfNothing",
                 [](ASmallFault& t) { return WithIptc(t, kDateCreated, true); },
                 IptcLeft(nullptr, "d41d8cd98f00b204e9800998ecf8427e")},
        FaultRow{
            "anotherDatasetKeepsTheResource",
            [](ASmallFault& t) { return WithIptc(t, Dataset(5, "kept") + kDateCreated, false); },
            IptcLeft("IPTC:ObjectName", "")},
        FaultRow{"aLinkedSidecarOfTheName",
                 [](ASmallFault& t) {
                   // Written beside the photos folder, not in it, so the walk meets only the link
                   // while the link's target does exist.
                   support::WriteFile(QDir(t.Photos()).filePath("../elsewhere.xmp"), "<x/>");
                   return LinkBeside(t, "IMG_0001.xmp", "../elsewhere.xmp");
                 },
                 ToldAsTheWalkTellsIt("IMG_0001.xmp")},
        FaultRow{"aDanglingLinkedSidecarOfTheNameAndExtension",
                 [](ASmallFault& t) { return LinkBeside(t, "IMG_0001.JPG.xmp", "/no/such.xmp"); },
                 ToldAsTheWalkTellsIt("IMG_0001.JPG.xmp")}),
    [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

}  // namespace
