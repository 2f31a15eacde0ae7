// SPDX-License-Identifier: GPL-2.0-or-later
#include "Messages.h"

#include "imaging/limits.h"
#include "reason_text.h"

#include <QLocale>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace messages {

// Holds the window's Japanese texts and turns a failed system call or an imaging::Status into one.
// The constants are templates: callers copy them into a QString and fill "%1" there. For a
// failure, Unit1.cpp joins a headline, a reason and at most one further line, taken from
// ProblemText when the status names a problem, else from SystemErrorDetail when it holds a system
// error, else from kDetail. Both functions only build strings and keep no state between calls.
const std::u16string_view kMainWindowCaption = u"GDI+  カメラと写真のプロパティ";

// HEIF, TIFF and the raws built on it (RW2 among them), CR3, RAF and WebP are saved in their own
// format.
const std::u16string_view kPictureFilter =
    u"画像ファイル|*.png;*.jpg;*.jpeg;*.bmp;*.gif;*.heic;*.heif;*.hif;*.avif;*.tif;*.tiff;*.dng;"
    u"*.cr2;*.cr3;*.nef;*.nrw;*.arw;*.sr2;*.pef;*.orf;*.srw;*.erf;*.3fr;*.dcr;*.k25;*.kdc;*.mos;"
    u"*.mef;*.iiq;*.rw2;*.rwl;*.raf;*.webp";

// The caller fills "%1" in the headline before it appends the reason, so a placeholder put into
// one of the reason texts would reach the user unfilled.
const std::u16string_view kCannotOpen = u"画像ファイル「%1」を開けません。";
const std::u16string_view kReasonNotAPicture =
    u"PNG、JPEG、BMP、GIF、HEIF、TIFF、raw (DNG、CR3、RAF、RW2 など)、WebP "
    u"のどの形式の画像でもありません。";
// Also the fallback when opening: OpenReason gives it for codes that have no closer text, such as
// NoSpace or PropertyNotFound.
const std::u16string_view kReasonDamaged = u"画像のデータが壊れています。";
const std::u16string_view kReasonTooLarge = u"画像が大きすぎます。";
const std::u16string_view kReasonCannotRead = u"ファイルを読み込めません。";
const std::u16string_view kReasonCannotConvert = u"画像を JPEG に変換できません。";
// Picked by the status's problem before its code is looked at, so it wins over whatever reason the
// code would give.
const std::u16string_view kReasonFormatNotEdited = u"この形式のファイルには対応していません。";

// Raised after the window has taken over the new picture, so unlike kCannotOpen it does not mean
// that the previous one is still there.
const std::u16string_view kCannotReadProperties = u"画像ファイル「%1」のプロパティを読めません。";
const std::u16string_view kReasonFieldsLeftEmpty =
    u"画像は開きましたが、プロパティの欄は空のままです。";
// Reported last on an open: when the properties cannot be read either, that error is thrown first
// and this one is not shown.
const std::u16string_view kCannotShowPreview = u"画像ファイル「%1」のプレビューを表示できません。";
const std::u16string_view kReasonPropertiesStillEdited =
    u"プロパティは表示しました。編集して、このファイルに保存できます。";

const std::u16string_view kCannotSave = u"「%1」に保存できません。";
const std::u16string_view kReasonAccessDenied = u"書き込む権限がありません。";
const std::u16string_view kReasonNoSpace = u"ディスクの空き容量が足りません。";
const std::u16string_view kReasonFolderMissing = u"保存先のフォルダーがありません。";
const std::u16string_view kReasonTargetIsFolder = u"同じ名前のフォルダーがあります。";
const std::u16string_view kReasonVerifyFailed =
    u"書き込んだファイルを読み返すと、内容が一致しませんでした。";
const std::u16string_view kReasonReplaced = u"開いた後でファイルが置き換えられました。";
const std::u16string_view kReasonCannotEncode = u"JPEG データを作れません。";
// Stands in for kReasonCannotEncode on the same two codes, EncodeFailed and TooLarge, when the
// file is saved in its own format and no JPEG is made.
const std::u16string_view kReasonCannotRewrite = u"ファイルのプロパティを書き換えられません。";
const std::u16string_view kReasonCannotWrite = u"ファイルを書き込めません。";
const std::u16string_view kReasonCannotSetProperty = u"プロパティを設定できません。";
const std::u16string_view kReasonWorkingCopyUnreadable = u"作業用の画像データを読み込めません。";

const std::u16string_view kAskSaveEdits = u"変更を保存しますか?";
// The three answers are told apart by position: MayLoseEdits saves on 0, goes on without saving on
// 1 and treats any other result as cancel.
const std::u16string_view kAnswerSave = u"保存";
const std::u16string_view kAnswerDiscard = u"保存しない";
const std::u16string_view kAnswerCancel = u"キャンセル";

// First line of the save's own note; a repair made just before goes above it, and the lines on XMP
// copies below.
const std::u16string_view kSavedTo = u"%1 に保存しました";
const std::u16string_view kCopyLeftRepeated =
    u"XMP の %1 は元のままです（Exiv2 がパケットを読めず、その写しが二つ以上あります）";
const std::u16string_view kCopiesLeftUnreadable =
    u"XMP の写しは元のままです（Exiv2 もこのプログラムもパケットを読めません）";
const std::u16string_view kExtensionLeftUnread =
    u"拡張 XMP の写しは元のままです（Exiv2 がそれを指すパケットを読めません）";

// RepairsNote fills "%1" with the bare file name, as the note carries the folder separately.
const std::u16string_view kPutBackFromBackup =
    u"「%1」は保存の途中で中断されていたため、バックアップから元に戻しました";
const std::u16string_view kBackupLeftAlone =
    u"バックアップ「%1」は使えないため、そのまま残しました";
const std::u16string_view kReasonTornByInterruptedSave =
    u"保存の中断で壊れており、バックアップから元に戻せませんでした。元の内容はバックアップに残って"
    u"います。";
const std::u16string_view kInterruptedSaveFinished =
    u"「%1」は保存の途中で中断されていたため、保存を最後まで済ませました";

// Only a hint: a text that is no date is still handed on to the save.
const std::u16string_view kDateHint =
    u"写真の撮影日は「YYYY:MM:DD HH:MM:SS」の形で、実在する日付と時刻を入れます"
    u"（例: 2024:05:17 14:32:10）。\nこの形でない文字も、入力したとおりに保存されます。";

const std::u16string_view kRemoveUnavailable =
    u"この機能は、バージョン 6.0 より前のシステムでだけ使えます。\n"
    u"どのシステムでも、photo-properties-batch --remove で同じことができます。";

// Asked only when the target is a regular file that this picture was neither opened from nor
// already saved to.
const std::u16string_view kConfirmReplace =
    u"「%1」はすでにあります。\n別の画像のファイルかもしれません。置き換えますか？";

const std::u16string_view kDetail = u"(詳細: %1)";

// `access` changes the wording for EACCES and EPERM alone; the other errors read the same for
// reading and writing.
QString SystemErrorDetail(int error, Access access) {
  std::u16string_view japanese;
  switch (error) {
    case EACCES:
    case EPERM:
      japanese =
          access == Access::Writing ? u"書き込む権限がありません" : u"読み込む権限がありません";
      break;
    case ENOSPC:
      japanese = u"ディスクの空き容量が足りません";
      break;
    // Kept apart from ENOSPC because a quota can run out while the disk still has room.
    case EDQUOT:
      japanese = u"ディスクの使用量が上限 (クォータ) に達しています";
      break;
    case EROFS:
      japanese = u"読み取り専用のファイルシステムです";
      break;
    case ENOENT:
      japanese = u"ファイルまたはフォルダーがありません";
      break;
    case ENOTDIR:
      japanese = u"パスの途中にフォルダーではないものがあります";
      break;
    case ENAMETOOLONG:
      japanese = u"ファイル名が長すぎます";
      break;
    case EIO:
      japanese = u"ディスクの読み書きでエラーが発生しました";
      break;
    default:
      japanese = u"システムのエラーが発生しました";
      break;
  }
  // A glibc extension that returns null for a number it does not know; the bare number is then
  // shown in the name's place.
  const char* name = strerrorname_np(error);
  // The three-argument arg() fills all the places in one pass, so a "%1" inside an inserted text
  // is not taken for a placeholder.
  return QStringLiteral("%1 (%2: %3)")
      .arg(QString::fromUtf16(japanese.data(), static_cast<qsizetype>(japanese.size())),
           name != nullptr ? QString::fromLatin1(name) : QString::number(error),
           QString::fromLocal8Bit(std::generic_category().message(error)));
}

QString ProblemText(const imaging::Status& status) {
  using imaging::Problem;
  const QString subject = QString::fromStdString(status.subject);
  // The writer's and the check's reasons are English; the window tells them in Japanese.
  const QString reason = ReasonText(status.subject);
  // The figure arrives as decimal digits and gets the locale's grouping: "1500" becomes "1,500".
  // Text that is no number, or one too large for 64 bits, would show as 0, since toLongLong()
  // returns 0 on failure.
  const QString figure =
      status.figure.empty()
          ? QString()
          : QLocale(QLocale::Japanese).toString(QString::fromStdString(status.figure).toLongLong());
  // The length is passed along because a u16string_view need not end in a null character.
  const auto text = [](std::u16string_view japanese) {
    return QString::fromUtf16(japanese.data(), static_cast<qsizetype>(japanese.size()));
  };
  // There is no default case, so that -Wswitch can point out a Problem added later without a text
  // here.
  switch (status.problem) {
    case Problem::None:
      return {};
    // A JPEG segment's length field has 16 bits and counts its own two bytes, which leaves at most
    // 65,533 bytes for the data.
    case Problem::ExifTooLarge:
      return text(u"Exif のデータが JPEG の 1 つのセグメント (64 KB) に収まりません。");
    case Problem::ExifSplit:
      return text(u"Exif のデータが複数のセグメントに分かれているため、書き換えられません。");
    case Problem::ExifDamaged:
      return text(u"Exif のデータが壊れています (%1)。").arg(reason);
    case Problem::XmpDamaged:
      return text(u"XMP のデータが壊れています (%1)。").arg(reason);
    case Problem::IptcDamaged:
      return text(u"IPTC のデータが壊れています (%1)。").arg(reason);
    case Problem::SegmentsDamaged:
      return text(u"JPEG のセグメントの並びが壊れています (%1)。").arg(reason);
    case Problem::SegmentTooLarge:
      return FillJapanese(u"書き換えた %1 のデータが JPEG の 1 つのセグメントに収まりません。",
                          {reason});
    case Problem::SegmentRepeated:
      return text(u"%1 のセグメントが複数あるため、どれを書き換えるか決められません。")
          .arg(subject);
    case Problem::ValueDiffers:
      // XMP or IPTC that holds another number of items names no one of them.
      if (subject.isEmpty()) {
        return text(u"値の数が、書き込んだとおりに読み返せません。");
      }
      return text(u"%1 の値が、書き込んだとおりに読み返せません。").arg(subject);
    case Problem::EntryMissing:
      return text(u"書き込んだファイルに %1 がありません。").arg(subject);
    case Problem::EntryAppeared:
      return text(u"書き込んだファイルに、ないはずの %1 があります。").arg(subject);
    case Problem::MakerNoteChanged:
      return text(u"メーカーノートが変わってしまいます。");
    case Problem::ThumbnailChanged:
      return text(u"サムネイル画像が変わってしまいます。");
    case Problem::SegmentChanged:
      return FillJapanese(u"変更しないはずの %1 セグメントが変わってしまいます。", {reason});
    case Problem::TrailerNotMoved:
      return text(
                 u"JPEG "
                 u"の画像データの後ろに、ファイル内の位置を記録しているかもしれないデータがあります"
                 u" (%1)。位置がずれると壊れるため、書き換えません。")
          .arg(reason);
    case Problem::TooManyScans:
      // The count stops at the first scan past the limit.
      return text(
                 u"JPEG のスキャンが %1 個を超えています。開くのに時間がかかりすぎるため、"
                 u"開きません。")
          .arg(QLocale(QLocale::Japanese).toString(imaging::kMaxJpegScans));
    case Problem::TooManyMarkers:
      return text(
                 u"%1 マーカーが %2 個あり、ファイルの大きさに見合いません。壊れたファイルか、"
                 u"開くのに時間がかかるよう作られたファイルです。")
          .arg(subject, figure);
    // The shift by 20 turns the budget from bytes into MiB, so 1,048,576 bytes show as 1; the
    // figure is printed as it comes and must already be in MiB.
    case Problem::OverMemoryBudget:
      return text(
                 u"%1 ピクセルの画像を開くには %2 MiB のメモリーが要り、上限の %3 MiB を"
                 u"超えます。")
          .arg(subject, figure,
               QLocale(QLocale::Japanese).toString(imaging::kDecodeBudgetBytes >> 20));
    case Problem::DecodeBomb:
      return text(
                 u"%1 ピクセルの画像を開くには、ファイルの大きさの %2 倍のメモリーが要ります。"
                 u"開くとメモリーを使い果たすよう作られたファイルのおそれがあるため、開きません。")
          .arg(subject, figure);
    case Problem::PixelsCut:
      return text(u"%1 の画素データが途中で終わっています。").arg(subject);
    case Problem::HeaderAbsurd:
      return text(u"画像のヘッダーにありえない値があります (%1)。").arg(reason);
    // The places are filled by number, not by where they stand: the subject goes to "%1" although
    // "%2", the limit, comes first in the sentence.
    case Problem::SideTooLong:
      return text(u"JPEG の幅と高さは %2 ピクセルまでです (%1 ピクセル)。")
          .arg(subject, QLocale(QLocale::Japanese).toString(imaging::kMaxJpegSide));
    case Problem::ContainerDamaged:
      return text(u"ファイルの構造をたどれないため、書き換えられません (%1)。").arg(reason);
    case Problem::FormatNotEdited:
      return text(u"%1 ファイルの構造には対応していないため、書き換えません。").arg(subject);
    case Problem::OwnerNotKept:
      return text(
                 u"このファイルの所有者 (%1) を保ったまま書き換える権限がありません。"
                 u"所有者が変わらないよう、保存しませんでした。")
          .arg(subject);
    case Problem::FileReplaced:
      return text(u"%1 は、開いた時とは別のファイルになっています。何も書き込んでいません。")
          .arg(subject);
  }
  // Reached only by a value that no case above takes; the caller then shows an empty line under
  // the reason.
  return {};
}

}  // namespace messages
