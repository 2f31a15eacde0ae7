<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>BatchText</name>
    <message>
        <source>unknown option %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 takes no value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is given twice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-j takes a number of files from 1 to %1, not &quot;%2&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--shift takes [-]D HH:MM[:SS] or [-]HH:MM[:SS], not &quot;%1&quot;; days and time are one argument: --shift &quot;1 02:00&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--offset takes +HH:MM or -HH:MM from -12:00 to +14:00, not &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--remove cannot be combined with %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--date and --shift cannot be combined: both set the date taken</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nothing to change: give at least one of --make, --model, --date, --exposure, --shift, --offset and --remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no file or folder given</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage: photo-properties-batch [OPTIONS] PATH...
Changes the camera and photo properties of many JPEG photos at once, in place and
losslessly. PATH is a file or a folder; a folder&apos;s own files are taken, and -r
takes its subfolders too. Only .jpg and .jpeg files are changed; other files are
listed as skipped.

What to change:
  --make TEXT         set the camera&apos;s maker
  --model TEXT        set the camera&apos;s model
  --date TEXT         set the date taken (YYYY:MM:DD HH:MM:SS)
  --exposure TEXT     set the exposure time (1/250, or 250)
  --shift TIME        move the dates taken, digitized and changed by TIME:
                      [-]D HH:MM[:SS] or [-]HH:MM[:SS], e.g. &quot;-1 02:00&quot; or 7:00
  --offset ZONE       write the dates&apos; time zone, +HH:MM or -HH:MM (+09:00)
  --remove            remove the maker, model, date taken and exposure time

How:
  --keep-time         keep each file&apos;s modification time
  -n, --dry-run       show every change, old and new, and write nothing
  -r, --recursive     take the subfolders&apos; files too
  -j, --jobs N        work on N files at once (default: %1, the processors)
  -h, --help          show this help

XMP and IPTC copies of a changed property follow it. Each file is written beside
itself, checked and then renamed over the old one; a read-only file is refused.
Exit status: 0 when no file failed, 1 when one did, 2 for a bad command line.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>changed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>changed: %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>would change: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unchanged: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>skipped: %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>failed: %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1/%2 files, %3 files/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Would change: %1, unchanged: %2, skipped: %3, failed: %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changed: %1, unchanged: %2, skipped: %3, failed: %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(none)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(not readable as text)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(removed)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the picture is damaged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file is not a picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the picture is too large</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file cannot be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the picture lacks the property</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the value cannot be stored</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the properties cannot be written into the picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no permission to write the file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the folder does not exist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a folder has the file&apos;s name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file cannot be written</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the written file does not read back as it should</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot be opened: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its content is not JPEG data; no file is converted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its properties cannot be read: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a date: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 moved so far would leave the years 1 to 9999</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the new properties cannot be set: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be removed: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot be saved: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>saved, but its modification time cannot be kept: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not a .jpg or .jpeg file; no file is converted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its name is not valid in the file names&apos; encoding</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the same file as %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cannot read the folder: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a symbolic link inside a folder is not followed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try photo-properties-batch --help.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
