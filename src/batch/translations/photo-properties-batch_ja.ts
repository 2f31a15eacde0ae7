<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>BatchText</name>
    <message>
        <location filename="../batch_options.cpp" line="193"/>
        <source>unknown option %1</source>
        <translation>不明なオプション %1</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="196"/>
        <source>%1 takes no value</source>
        <translation>%1 は値を取りません</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="202"/>
        <source>%1 is given twice</source>
        <translation>%1 が 2 回指定されています</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="210"/>
        <source>%1 needs a value</source>
        <translation>%1 には値が必要です</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="84"/>
        <source>-j takes a number of files from 1 to %1, not &quot;%2&quot;</source>
        <translation>-j にはファイル数を 1 から %1 までで指定してください（&quot;%2&quot; は使えません）</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="47"/>
        <source>--shift takes [-]D HH:MM[:SS] or [-]HH:MM[:SS], not &quot;%1&quot;; days and time are one argument: --shift &quot;1 02:00&quot;</source>
        <translation>--shift には [-]D HH:MM[:SS] または [-]HH:MM[:SS] を指定してください（&quot;%1&quot; は使えません）。日数と時刻は 1 つの引数にします: --shift &quot;1 02:00&quot;</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="75"/>
        <source>--offset takes +HH:MM or -HH:MM from -12:00 to +14:00, not &quot;%1&quot;</source>
        <translation>--offset には -12:00 から +14:00 までの +HH:MM または -HH:MM を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="285"/>
        <source>--remove cannot be combined with %1</source>
        <translation>--remove は %1 と一緒に使えません</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="290"/>
        <source>--date and --shift cannot be combined: both set the date taken</source>
        <translation>--date と --shift は一緒に使えません。どちらも撮影日時を設定します</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="311"/>
        <source>nothing to change: give at least one of --make, --model, --date, --exposure, --shift, --shift-from, --offset, --remove and --remove-location, or --list-location to look</source>
        <translation>変更する内容がありません。--make、--model、--date、--exposure、--shift、--shift-from、--offset、--remove、--remove-location のうち少なくとも 1 つを指定するか、--list-location で調べてください</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="316"/>
        <source>no file or folder given</source>
        <translation>ファイルまたはフォルダーが指定されていません</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="375"/>
        <source>Usage: photo-properties-batch [OPTIONS] PATH...
Changes the camera and photo properties of many photos at once, in place and
losslessly: JPEG, TIFF, DNG and the raw formats built on TIFF, HEIF, WebP and
Canon CR3, each kept in its own format. PATH is a file or a folder; a folder&apos;s
own files are taken, and -r takes its subfolders too; other files are listed
as skipped. The files of one shot (IMG_0001.CR2 and IMG_0001.JPG) are told on
one line, each with its own verdict.

What to change:
  --make TEXT         set the camera&apos;s maker
  --model TEXT        set the camera&apos;s model
  --date TEXT         set the date taken (YYYY:MM:DD HH:MM:SS)
  --exposure TEXT     set the exposure time (1/250, or 250)
  --shift TIME        move the dates taken, digitized and changed by TIME:
                      [-]D HH:MM[:SS] or [-]HH:MM[:SS], e.g. &quot;-1 02:00&quot; or 7:00
  --shift-from PHOTO=YYYY:MM:DD HH:MM:SS
                      move them as --shift does, by the true time when PHOTO (a
                      photo of a clock) was taken minus its DateTimeOriginal
  --offset ZONE       write the dates&apos; time zone, +HH:MM or -HH:MM (+09:00)
  --remove            remove the maker, model, date taken and exposure time
  --remove-location   remove where the photo was taken: the GPS data and the
                      XMP GPS properties; place names and all else stay

What to look at:
  --list-location     list the files that carry a location; changes nothing

How:
  --keep-time         keep each file&apos;s modification time
  --no-sidecars       leave the XMP sidecars (NAME.xmp, NAME.JPG.xmp) alone
  -n, --dry-run       show every change, old and new, and write nothing
  -r, --recursive     take the subfolders&apos; files too
  -j, --jobs N        work on N files at once (default: %1, the processors)
  --again             shift files again that a recent run shifted by the same
                      amount, without asking
  -h, --help          show this help

Undo:
  --undo [RUN]        put back the values a run changed (default: the last run)
                      in the files that still hold what it wrote; an undo is a
                      run too, and can be undone
  --runs              list the runs that can be undone

XMP and IPTC copies of a changed property follow it, and so do those in the XMP
sidecars of the batch&apos;s photos and raw files (NAME.xmp, NAME.EXT.xmp); nothing
is added to them. Each file is written beside itself, checked and then renamed
over the old one; a read-only file is refused.
Each run that changes files keeps the old values in a journal in
$XDG_STATE_HOME/photo-properties (~/.local/state/photo-properties), flushed
before the first file is replaced; the last 100 runs of 90 days are kept.
Exit status: 0 when no file failed, 1 when one did, 2 for a bad command line,
130 or 143 when SIGINT or SIGTERM stopped it between files.
</source>
        <translation>使い方: photo-properties-batch [オプション] パス...
多数の写真のカメラと写真のプロパティを一度に、その場で劣化なく変更します。
対象は JPEG、TIFF、DNG と TIFF を基にした raw 形式、HEIF、WebP、
Canon CR3 で、どれも形式は変えません。パスはファイルまたはフォルダーです。
フォルダーはその中のファイルを、-r を付けるとサブフォルダーのファイルも
対象にします。ほかのファイルはスキップとして一覧に出します。1 枚の写真の
ファイル（IMG_0001.CR2 と IMG_0001.JPG）は、それぞれの結果とともに 1 行に
まとめて出します。

変更する内容:
  --make 文字列       メーカーを設定する
  --model 文字列      機種を設定する
  --date 文字列       撮影日時を設定する（YYYY:MM:DD HH:MM:SS）
  --exposure 文字列   露出時間を設定する（1/250 または 250）
  --shift 時間        撮影日時・デジタル化日時・更新日時を時間だけ動かす:
                      [-]D HH:MM[:SS] または [-]HH:MM[:SS]（例: &quot;-1 02:00&quot;、7:00）
  --shift-from 写真=YYYY:MM:DD HH:MM:SS
                      --shift と同じく動かす。量は、時計を写した写真を撮った
                      正しい時刻からその写真の DateTimeOriginal を引いたもの
  --offset 時差       日時のタイムゾーンを書き込む。+HH:MM または -HH:MM（+09:00）
  --remove            メーカー・機種・撮影日時・露出時間を削除する
  --remove-location   撮影場所を削除する: GPS のデータと XMP の GPS プロパティ。
                      地名などほかの情報は残す

見る内容:
  --list-location     位置情報を持つファイルを一覧にする。何も変更しない

動作:
  --keep-time         各ファイルの更新日時を保つ
  --no-sidecars       XMP サイドカー（NAME.xmp、NAME.JPG.xmp）はそのままにする
  -n, --dry-run       変更をすべて新旧の値で表示し、何も書き込まない
  -r, --recursive     サブフォルダーのファイルも対象にする
  -j, --jobs N        N 個のファイルを同時に処理する（既定値: %1、プロセッサー数）
  --again             最近の実行で同じ量だけ動かしたファイルも、確かめずに
                      もう一度動かす
  -h, --help          このヘルプを表示する

元に戻す:
  --undo [実行]       実行で変えた値を元に戻す（既定値: 最後の実行）。対象は
                      その実行が書いたままのファイルだけ。元に戻すことも 1 つの
                      実行なので、それも元に戻せる
  --runs              元に戻せる実行を一覧にする

変更したプロパティの XMP と IPTC の写しも合わせて変わります。対象の写真と raw ファイルの
XMP サイドカー（NAME.xmp、NAME.EXT.xmp）にある写しも同じで、プロパティは加えません。
各ファイルは隣に書き込み、確かめてから古いファイルに置き換えます。読み取り専用の
ファイルは変更しません。
ファイルを変更する実行は、元の値を $XDG_STATE_HOME/photo-properties
（~/.local/state/photo-properties）の記録に残し、最初のファイルを置き換える前に
ディスクへ書き出します。記録は 90 日以内の最後の 100 回分を残します。
終了コード: どのファイルも失敗しなければ 0、失敗があれば 1、コマンドラインの誤りは 2、
SIGINT か SIGTERM でファイルの合間に止めたときは 130 か 143。
</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="123"/>
        <source>changed: %1</source>
        <translation>変更: %1</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="124"/>
        <source>changed: %1 (%2)</source>
        <translation>変更: %1（%2）</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="127"/>
        <source>would change: %1</source>
        <translation>変更予定: %1</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="144"/>
        <source>would change: %1 (%2)</source>
        <translation>変更予定: %1（%2）</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="840"/>
        <source>XMP %1 left as it was: Exiv2 cannot read the packet, which holds the copy more than once</source>
        <translation>XMP の %1 は元のままです: Exiv2 がパケットを読めず、その写しがパケットに二つ以上あります</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="843"/>
        <source>the XMP copies left as they were: neither Exiv2 nor the batch can read the packet</source>
        <translation>XMP の写しは元のままです: Exiv2 もバッチもパケットを読めません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="854"/>
        <source>the extended XMP&apos;s copies left as they were: Exiv2 cannot read the packet that names it</source>
        <translation>拡張 XMP の写しは元のままです: Exiv2 がそれを指すパケットを読めません</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="133"/>
        <source>unchanged: %1</source>
        <translation>変更なし: %1</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="136"/>
        <source>skipped: %1: %2</source>
        <translation>スキップ: %1: %2</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="139"/>
        <source>failed: %1: %2</source>
        <translation>失敗: %1: %2</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="256"/>
        <source>%1/%2 files, %3 files/s</source>
        <translation>%1/%2 ファイル、毎秒 %3 ファイル</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="316"/>
        <source>Would change: %1, unchanged: %2, skipped: %3, failed: %4</source>
        <translation>変更予定: %1、変更なし: %2、スキップ: %3、失敗: %4</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="309"/>
        <source>Changed: %1, unchanged: %2, skipped: %3, failed: %4</source>
        <translation>変更: %1、変更なし: %2、スキップ: %3、失敗: %4</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="330"/>
        <source>Failed:</source>
        <translation>失敗したファイル:</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="115"/>
        <source>not reached: %1: %2</source>
        <translation>未処理: %1: %2</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="116"/>
        <source>the batch was stopped by %1</source>
        <translation>%1 で一括処理が止められました</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="276"/>
        <source>%1: finishing the files under way; another signal ends the batch at once</source>
        <translation>%1: 処理中のファイルを終えてから止まります。もう一度送るとすぐに終了します</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="313"/>
        <source>Would change: %1, unchanged: %2, skipped: %3, failed: %4, not reached: %5</source>
        <translation>変更予定: %1、変更なし: %2、スキップ: %3、失敗: %4、未処理: %5</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="306"/>
        <source>Changed: %1, unchanged: %2, skipped: %3, failed: %4, not reached: %5</source>
        <translation>変更: %1、変更なし: %2、スキップ: %3、失敗: %4、未処理: %5</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="78"/>
        <source>(none)</source>
        <translation>（なし）</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="83"/>
        <source>(not readable as text)</source>
        <translation>（文字として読めません）</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="122"/>
        <location filename="../file_job.cpp" line="128"/>
        <location filename="../file_job.cpp" line="135"/>
        <location filename="../file_job.cpp" line="701"/>
        <location filename="../file_job.cpp" line="706"/>
        <source>(removed)</source>
        <translation>（削除）</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="195"/>
        <source>the picture is damaged</source>
        <translation>画像が壊れています</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="197"/>
        <source>the file is not a picture</source>
        <translation>ファイルが画像ではありません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="199"/>
        <source>the picture is too large</source>
        <translation>画像が大きすぎます</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="201"/>
        <source>the file cannot be read</source>
        <translation>ファイルを読み込めません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="203"/>
        <source>the picture lacks the property</source>
        <translation>画像にそのプロパティがありません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="205"/>
        <source>the value cannot be stored</source>
        <translation>値を格納できません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="208"/>
        <source>the properties cannot be written into the picture</source>
        <translation>プロパティを画像に書き込めません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="210"/>
        <source>no permission to write the file</source>
        <translation>ファイルに書き込む権限がありません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="212"/>
        <source>the disk is full</source>
        <translation>ディスクがいっぱいです</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="214"/>
        <source>the folder does not exist</source>
        <translation>フォルダーがありません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="216"/>
        <source>a folder has the file&apos;s name</source>
        <translation>ファイルと同じ名前のフォルダーがあります</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="218"/>
        <source>the file cannot be written</source>
        <translation>ファイルを書き込めません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="220"/>
        <source>the written file does not read back as it should</source>
        <translation>書き込んだファイルを正しく読み戻せません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="325"/>
        <location filename="../file_job.cpp" line="338"/>
        <source>cannot be opened: %1</source>
        <translation>開けません: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="342"/>
        <source>its content is none of JPEG, TIFF, HEIF and WebP; no file is converted</source>
        <translation>中身が JPEG、TIFF、HEIF、WebP のどれでもありません。ファイルの変換はしません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="313"/>
        <source>its properties cannot be read: %1</source>
        <translation>プロパティを読み込めません: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="384"/>
        <source>%1 is not a date: %2</source>
        <translation>%1 が日時ではありません: %2</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="389"/>
        <source>%1 moved so far would leave the years 1 to 9999</source>
        <translation>%1 をその量だけ動かすと 1 年から 9999 年の範囲を外れます</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="499"/>
        <location filename="../file_job.cpp" line="732"/>
        <source>the new properties cannot be set: %1</source>
        <translation>新しいプロパティを設定できません: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="467"/>
        <location filename="../file_job.cpp" line="740"/>
        <source>%1 cannot be removed: %2</source>
        <translation>%1 を削除できません: %2</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="532"/>
        <location filename="../file_job.cpp" line="632"/>
        <location filename="../file_job.cpp" line="765"/>
        <source>cannot be saved: %1</source>
        <translation>保存できません: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="646"/>
        <source>saved, but its modification time cannot be kept: %1</source>
        <translation>保存しましたが、更新日時を保てません: %1</translation>
    </message>
    <message>
        <location filename="../repair_lines.cpp" line="12"/>
        <source>put back from its backup after an interrupted save: %1</source>
        <translation>中断された保存をバックアップから元に戻しました: %1</translation>
    </message>
    <message>
        <location filename="../repair_lines.cpp" line="12"/>
        <source>finished an interrupted save: %1</source>
        <translation>中断された保存を最後まで済ませました: %1</translation>
    </message>
    <message>
        <location filename="../repair_lines.cpp" line="12"/>
        <source>finished an interrupted save: %1: %2</source>
        <translation>中断された保存を最後まで済ませました: %1: %2</translation>
    </message>
    <message>
        <location filename="../file_walk.cpp" line="125"/>
        <source>torn by an interrupted save, and its backup could not put it back</source>
        <translation>保存の中断で壊れており、バックアップから元に戻せませんでした</translation>
    </message>
    <message>
        <location filename="../repair_lines.cpp" line="12"/>
        <source>backup left alone: %1: %2</source>
        <translation>バックアップをそのまま残しました: %1: %2</translation>
    </message>
    <message>
        <location filename="../file_walk.cpp" line="123"/>
        <source>not a regular file</source>
        <translation>通常のファイルではありません</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="512"/>
        <source>not in the journal of run %1</source>
        <translation>実行 %1 のジャーナルにありません</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="418"/>
        <source>left alone, since its photo %1 failed</source>
        <translation>写真 %1 が失敗したので、そのままにしました</translation>
    </message>
    <message>
        <location filename="../file_walk.cpp" line="108"/>
        <source>an XMP file with no photo of its name beside it</source>
        <translation>同じ名前の写真が隣にない XMP ファイルです</translation>
    </message>
    <message>
        <location filename="../file_walk.cpp" line="109"/>
        <source>an XMP sidecar, left alone (--no-sidecars)</source>
        <translation>XMP サイドカーです。そのままにしました（--no-sidecars）</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="673"/>
        <source>not a photo file the batch edits, nor XMP that can be read: %1</source>
        <translation>一括処理で書き換える写真のファイルではなく、読み取れる XMP でもありません: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="677"/>
        <source>the XMP sidecar is beyond the limits of what is read (%1)</source>
        <translation>XMP サイドカーが読み取る上限を超えています（%1）</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="680"/>
        <source>the XMP sidecar cannot be read: %1</source>
        <translation>XMP サイドカーを読み取れません: %1</translation>
    </message>
    <message>
        <location filename="../file_walk.cpp" line="126"/>
        <source>not a JPEG, TIFF, raw, HEIF or WebP file; no file is converted</source>
        <translation>JPEG、TIFF、RAW、HEIF、WebP のどのファイルでもありません。ファイルの変換はしません</translation>
    </message>
    <message>
        <location filename="../file_walk.cpp" line="132"/>
        <source>the same file as %1</source>
        <translation>%1 と同じファイルです</translation>
    </message>
    <message>
        <location filename="../file_walk.cpp" line="184"/>
        <location filename="../file_walk.cpp" line="192"/>
        <location filename="../file_walk.cpp" line="214"/>
        <source>cannot read the folder: %1</source>
        <translation>フォルダーを読み込めません: %1</translation>
    </message>
    <message>
        <location filename="../file_walk.cpp" line="225"/>
        <source>a symbolic link inside a folder is not followed</source>
        <translation>フォルダー内のシンボリックリンクはたどりません</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="68"/>
        <source>Try photo-properties-batch --help.</source>
        <translation>詳しくは photo-properties-batch --help を参照してください。</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="446"/>
        <location filename="../file_job.cpp" line="722"/>
        <source>%1 is not a date that can be moved</source>
        <translation>%1 は移動できる日時ではありません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="236"/>
        <source>the Exif data would not fit in one JPEG segment (64 KB)</source>
        <translation>Exif のデータが JPEG の 1 つのセグメント (64 KB) に収まりません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="238"/>
        <source>the Exif data is split over several JPEG segments</source>
        <translation>Exif のデータが複数の JPEG セグメントに分かれています</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="240"/>
        <source>the Exif data is damaged: %1</source>
        <translation>Exif のデータが壊れています: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="242"/>
        <source>the XMP data is damaged: %1</source>
        <translation>XMP のデータが壊れています: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="244"/>
        <source>the IPTC data is damaged: %1</source>
        <translation>IPTC のデータが壊れています: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="246"/>
        <source>the JPEG segments are damaged: %1</source>
        <translation>JPEG のセグメントの並びが壊れています: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="248"/>
        <source>the edited %1 data would not fit in one JPEG segment</source>
        <translation>書き換えた %1 のデータが JPEG の 1 つのセグメントに収まりません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="250"/>
        <source>the file holds more than one %1 segment</source>
        <translation>%1 のセグメントが複数あります</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="252"/>
        <source>%1 reads back with another value</source>
        <translation>%1 を読み返すと値が違います</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="254"/>
        <source>%1 is missing from the written file</source>
        <translation>書き込んだファイルに %1 がありません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="256"/>
        <source>%1 appeared in the written file</source>
        <translation>書き込んだファイルに、ないはずの %1 があります</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="258"/>
        <source>the maker note would change</source>
        <translation>メーカーノートが変わってしまいます</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="260"/>
        <source>the thumbnail would change</source>
        <translation>サムネイル画像が変わってしまいます</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="262"/>
        <source>the %1 segment would change</source>
        <translation>変更しないはずの %1 セグメントが変わってしまいます</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="264"/>
        <source>the data after the picture (%1) may hold positions in the file, which the edit would shift</source>
        <translation>画像データの後ろのデータ (%1) がファイル内の位置を記録しているかもしれず、書き換えるとその位置がずれます</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="222"/>
        <source>the file was replaced after it was opened</source>
        <translation>開いた後でファイルが置き換えられました</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="264"/>
        <source>more than %1 JPEG scans, too many to open</source>
        <translation>JPEG のスキャンが %1 個を超えていて、開くには多すぎます</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="267"/>
        <source>%2 %1 markers, more than the file&apos;s size can justify</source>
        <translation>%1 マーカーが %2 個あり、ファイルの大きさに見合いません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="270"/>
        <source>%1 pixels need %2 MiB to decode, more than the %3 MiB allowed</source>
        <translation>%1 ピクセルの画像を開くには %2 MiB のメモリーが要り、上限の %3 MiB を超えます</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="273"/>
        <source>%1 pixels need %2 times the file&apos;s size to decode</source>
        <translation>%1 ピクセルの画像を開くには、ファイルの大きさの %2 倍のメモリーが要ります</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="276"/>
        <source>the %1 pixel data ends early</source>
        <translation>%1 の画素データが途中で終わっています</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="278"/>
        <source>the header holds an impossible value: %1</source>
        <translation>画像のヘッダーにありえない値があります: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="280"/>
        <source>%1 pixels, while a JPEG may be at most %2 a side</source>
        <translation>%1 ピクセルですが、JPEG の幅と高さは %2 ピクセルまでです</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="286"/>
        <source>%1 was replaced by another file after it was opened</source>
        <translation>開いた後で %1 が別のファイルに置き換えられました</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="283"/>
        <source>the file belongs to %1, and its replacement could not keep that owner</source>
        <translation>このファイルの所有者は %1 で、置き換えるファイルにその所有者を保てません</translation>
    </message>
    <message>
        <location filename="../file_walk.cpp" line="137"/>
        <source>another name of %1, which gets the same change</source>
        <translation>%1 の別名で、同じ変更を受けます</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="306"/>
        <source>--list-location changes nothing and cannot be combined with %1</source>
        <translation>--list-location は何も変更しないため、%1 と一緒に使えません</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="142"/>
        <source>location: %1 (in %2): %3</source>
        <translation>位置情報あり: %1（%2）: %3</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="40"/>
        <source>XMP (%1)</source>
        <translation>XMP（%1）</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="41"/>
        <source>GPS IFD</source>
        <translation>GPS IFD</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="145"/>
        <source>no location: %1</source>
        <translation>位置情報なし: %1</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="323"/>
        <source>With a location: %1, without: %2, skipped: %3, failed: %4</source>
        <translation>位置情報あり: %1、なし: %2、スキップ: %3、失敗: %4</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="320"/>
        <source>With a location: %1, without: %2, skipped: %3, failed: %4, not reached: %5</source>
        <translation>位置情報あり: %1、なし: %2、スキップ: %3、失敗: %4、未処理: %5</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="485"/>
        <location filename="../file_job.cpp" line="751"/>
        <source>its location cannot be removed: %1</source>
        <translation>位置情報を削除できません: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="513"/>
        <location filename="../file_job.cpp" line="686"/>
        <source>its location cannot be told: %1</source>
        <translation>位置情報があるかどうか分かりません: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="476"/>
        <source>its XMP is beyond the limits of what is read, and may hold one</source>
        <translation>XMP が読み込む上限を超えているため読んでおらず、そこに位置情報があるかもしれません</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="61"/>
        <source>--shift-from takes PHOTO=YYYY:MM:DD HH:MM:SS, the true time when PHOTO was taken, not &quot;%1&quot;</source>
        <translation>--shift-from には 写真=YYYY:MM:DD HH:MM:SS（その写真を撮った正しい時刻）を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="295"/>
        <source>--date and --shift-from cannot be combined: both set the date taken</source>
        <translation>--date と --shift-from は一緒に使えません。どちらも撮影日時を設定します</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="298"/>
        <source>--shift and --shift-from cannot be combined: give one shift</source>
        <translation>--shift と --shift-from は一緒に使えません。動かす量は 1 つだけ指定してください</translation>
    </message>
    <message>
        <location filename="../reference_shift.cpp" line="64"/>
        <source>1 day %1</source>
        <translation>1 日 %1</translation>
    </message>
    <message>
        <location filename="../reference_shift.cpp" line="65"/>
        <source>%1 days %2</source>
        <translation>%1 日 %2</translation>
    </message>
    <message>
        <location filename="../reference_shift.cpp" line="75"/>
        <location filename="../reference_shift.cpp" line="81"/>
        <source>%1 cannot be opened: %2</source>
        <translation>%1 を開けません: %2</translation>
    </message>
    <message>
        <location filename="../reference_shift.cpp" line="91"/>
        <source>the properties of %1 cannot be read: %2</source>
        <translation>%1 のプロパティを読み込めません: %2</translation>
    </message>
    <message>
        <location filename="../reference_shift.cpp" line="96"/>
        <source>%1 has no DateTimeOriginal to take the shift from</source>
        <translation>%1 には動かす量を求める DateTimeOriginal がありません</translation>
    </message>
    <message>
        <location filename="../reference_shift.cpp" line="102"/>
        <source>the DateTimeOriginal of %1 is not a date: &quot;%2&quot;</source>
        <translation>%1 の DateTimeOriginal が日時ではありません: &quot;%2&quot;</translation>
    </message>
    <message>
        <location filename="../reference_shift.cpp" line="106"/>
        <source>shift from %1: %2 (its clock said %3, the true time was %4)</source>
        <translation>%1 から求めた動かす量: %2（カメラの時計では %3、正しい時刻は %4）</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="159"/>
        <source>%1 not reached</source>
        <translation>%1 未処理</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="164"/>
        <source>%1 changed</source>
        <translation>%1 変更</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="165"/>
        <source>%1 changed (%2)</source>
        <translation>%1 変更（%2）</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="167"/>
        <source>%1 would change</source>
        <translation>%1 変更予定</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="169"/>
        <source>%1 unchanged</source>
        <translation>%1 変更なし</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="171"/>
        <source>%1 skipped (%2)</source>
        <translation>%1 スキップ（%2）</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="173"/>
        <source>%1 failed (%2)</source>
        <translation>%1 失敗（%2）</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="175"/>
        <source>%1 location in %2 (%3)</source>
        <translation>%1 位置情報あり（%2: %3）</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="177"/>
        <source>%1 no location</source>
        <translation>%1 位置情報なし</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="188"/>
        <source>%1 (%2): %3</source>
        <translation>%1（%2）: %3</translation>
    </message>
    <message>
        <location filename="../batch_report.cpp" line="190"/>
        <source>, </source>
        <comment>between the files of one shot</comment>
        <translation>、</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="95"/>
        <source>--undo takes a run that --runs lists, not &quot;%1&quot;</source>
        <translation>--undo には --runs に出る実行を指定してください（&quot;%1&quot; は使えません）</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="269"/>
        <source>%1 cannot be combined with %2</source>
        <translation>%1 は %2 と一緒に使えません</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="274"/>
        <source>%1 takes no file or folder: the journal names them</source>
        <translation>%1 にはファイルもフォルダーも指定しません。対象は記録に載っています</translation>
    </message>
    <message>
        <location filename="../batch_options.cpp" line="279"/>
        <source>--again goes with --shift or --shift-from</source>
        <translation>--again は --shift か --shift-from と一緒に使います</translation>
    </message>
    <message>
        <location filename="../run_journal.cpp" line="346"/>
        <source>not a journal of this program&apos;s version %1</source>
        <translation>このプログラムのバージョン %1 の記録ではありません</translation>
    </message>
    <message>
        <location filename="../run_journal.cpp" line="379"/>
        <source>the journal is empty</source>
        <translation>記録が空です</translation>
    </message>
    <message>
        <location filename="../run_journal.cpp" line="138"/>
        <source>the journal&apos;s %1 &quot;%2&quot; is out of range</source>
        <translation>記録の %1 &quot;%2&quot; は範囲外です</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="585"/>
        <source>the run&apos;s journal cannot be written: %1; the file is left alone</source>
        <translation>実行の記録を書き込めません: %1。このファイルはそのままにしました</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="811"/>
        <source>changed since run %1; left alone</source>
        <translation>実行 %1 の後に変更されたため、そのままにしました</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="988"/>
        <source>the old properties cannot be set: %1</source>
        <translation>元のプロパティを設定できません: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="996"/>
        <source>the location run %1 removed is not put back</source>
        <translation>実行 %1 で削除した位置情報は元に戻りません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="1000"/>
        <source>the XMP and IPTC copies run %1 removed are not put back</source>
        <translation>実行 %1 で削除した XMP と IPTC の写しは元に戻りません</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="233"/>
        <source>no runs recorded</source>
        <translation>記録された実行はありません</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="239"/>
        <source>%1  %2  files: %3  %4</source>
        <translation>%1  %2  ファイル: %3  %4</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="244"/>
        <source>%1  cannot be read: %2</source>
        <translation>%1  読み取れません: %2</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="311"/>
        <source>%1 was already shifted by %2 in run %3</source>
        <translation>%1 は実行 %3 ですでに %2 動かしています</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="315"/>
        <source> (and %1 other files)</source>
        <translation>（ほかに %1 個のファイルも）</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="319"/>
        <source>; give --again to shift again</source>
        <translation>。もう一度動かすには --again を指定してください</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="324"/>
        <source>; shift again? [y/N] </source>
        <translation>。もう一度動かしますか? [y/N] </translation>
    </message>
    <message>
        <location filename="../main.cpp" line="330"/>
        <source>nothing was changed</source>
        <translation>何も変更しませんでした</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="352"/>
        <source>the run&apos;s journal cannot be written in %1: %2; no file was changed</source>
        <translation>実行の記録を %1 に書き込めません: %2。どのファイルも変更していません</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="471"/>
        <source>no run to undo: none is recorded in %1</source>
        <translation>元に戻す実行がありません。%1 に記録がありません</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="479"/>
        <source>run %1 cannot be read: %2</source>
        <translation>実行 %1 を読み取れません: %2</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="491"/>
        <source>undoing run %1: %2</source>
        <translation>実行 %1 を元に戻します: %2</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="288"/>
        <source>the file&apos;s structure cannot be edited: %1</source>
        <translation>ファイルの構造をたどれないため、書き換えられません: %1</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="290"/>
        <source>the layout of %1 files is not one the batch edits</source>
        <translation>%1 ファイルの構造には対応していないため、書き換えません</translation>
    </message>
    <message>
        <location filename="../file_job.cpp" line="611"/>
        <source>the run&apos;s journal cannot note how the file ended: %1</source>
        <translation>実行の記録に、ファイルがどうなったかを書けません: %1</translation>
    </message>
</context>
</TS>
