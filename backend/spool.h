// The spool folder and the per-job record that makes each document print
// exactly once.
//
// A document's data is written under a temporary name in the records folder
// (a hidden folder of the spool folder's, `.quodex-jobs`, that only the
// service may open and Quodex never looks into), flushed to disk, and then
// given its own name in the spool folder with a rename that never replaces
// anything waiting there (the first free of NAME, NAME-1, NAME-2 ...). A
// FIFO, device or link under a name is never opened: it only makes the name
// taken.
//
// The record of a job, `.quodex-jobs/<job id>-<hash of the job's key>`, is
// a log of lines, each appended before the step it names is taken for done:
//   job <key>
//   ready <document> <inode>            the data is complete under its temporary name
//   spooled <document> <inode> <name>   the data has its own name
//   printed <document> <name>           Quodex printed it
//   kept <document> <name>              Quodex could not print it (a fault of the file)
//   delivered <where>                   Quodex's own line, of the document
//                                       last noted ready or spooled
// Quodex appends that last line itself (the record is its
// QUODEX_DELIVERY_RECORD) the moment the document has gone to the printer,
// before its post-printing action and its exit: a run cut off after that
// (killed, or a fault after the delivery) is not printed again. A job
// without a record, and a Quodex of a release that knows no record, write
// `<job id>-<hash>-<document>.delivered` beside the records instead (its
// QUODEX_DELIVERY_MARK), and that file counts as well. A
// mark in the record, rather than a file of its own, spares the job a new
// file, which ext4 without a journal makes slowly once many were removed.
// When cupsd runs the job again (a retry, or after a restart), the record
// tells what was done: a printed document is not printed again, a spooled
// one is printed from its file, one that was half written is written again
// from the start. Records and temporary files older than a week are removed.
//
// What is flushed to disk, and why no more: a killed backend or Quodex, and
// a cupsd stopped, restarted or crashed, lose nothing that was written (the
// files are in the system's cache), so every note and mark counts the
// moment it is written. Only a power loss or a crash of the system loses
// what was not flushed, in any order. Three flushes a document keep each
// file whole and printed once through that as well:
//   1. the data, before the file gets its name: a name in the spool folder,
//      or a note, never stands for data that a power loss cut short;
//   2. the `ready` and `spooled` notes, while Quodex starts (it waits at
//      its gate, before it takes the printer, until they are on disk, and
//      is stopped when they cannot be: see RunProgram): the rerun knows the
//      document's inode and finds it under its own name or its temporary
//      one (a `spooled` note kept without its rename), and does not spool
//      it a second time (power lost in the moment of this flush, when
//      nothing was printed yet, can leave the file under its name unknown
//      to the record: the rerun spools it again as NAME-1, and the first
//      copy stays, whole);
//   3. the `printed` (or `kept`) note, before the backend tells cupsd the
//      job's outcome: a job cupsd runs again is not printed again, and a
//      file that stays waits under its name.
// The names go with the record's flushes: on ext4 and XFS, whose journal is
// written in order, the flush of a file commits every new and renamed entry
// made before it; elsewhere a new record's flush is followed by one of the
// records folder, and an outcome's by one of the spool folder.
// The delivery mark is not flushed: it stands for the moment between the
// delivery and the `printed` note, and a power loss in that moment, like
// one before the printer's own output is on its disk, can print a
// document a second time.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace backend {

enum class DocState { None, Ready, Spooled, Printed, Kept };

struct DocRecord {
  DocState state = DocState::None;
  ino_t inode = 0;
  std::string name;
  bool delivered = false;  // Quodex's "delivered" line follows its notes
};

class SpoolFolder {
 public:
  // Opens the spool folder and its records folder (made when missing).
  // False with `why` when either cannot be used.
  bool Open(const std::string& path, std::string& why);
  ~SpoolFolder();
  SpoolFolder() = default;
  SpoolFolder(const SpoolFolder&) = delete;
  SpoolFolder& operator=(const SpoolFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

  // The job's record: `base` names its files; an empty key keeps no record
  // (each run is a new job). False with `why` when the record cannot be read.
  bool LoadRecord(const std::string& base, const std::string& key, std::string& why);
  DocRecord Document(int number) const;
  // Notes a document's outcome: appends one line to the record (the first
  // with the record's head) and flushes it, and the spool folder, to disk
  // before it returns; false with `why`.
  bool Note(const std::string& line, std::string& why);

  // Flushes the notes written so far to disk (the `ready` and `spooled`
  // notes of Spool and FindSpooled, which do not wait for it); false with
  // `why`.
  bool FlushNotes(std::string& why);

  // The document's file from an earlier run when it is still there as it
  // was written (same inode, a regular file of this user's); the record is
  // brought up to date when a rename was done but not noted.
  bool FindSpooled(int number, const std::string& name, std::string& spooledName);

  // Copies `size` bytes (all, when negative) from `in` into a new temporary
  // file and gives it the first free name of `name`, `name`-1 ...; the name
  // it got in `spooledName`. On any failure nothing is left. `dataEnded` is
  // set when `in` ended before `size` bytes.
  bool Spool(int number, int in, off_t size, const std::string& name, std::string& spooledName,
             bool& dataEnded, std::string& why);

  // The file Quodex marks document `number` delivered in when it is given
  // no record; the job's record it appends its mark to (none for a job
  // without one); and whether it has marked the document, in either.
  std::string DeliveryMark(int number) const;
  std::string DeliveryRecord();
  bool Delivered(int number);

  // Removes the records and temporary files older than a week, at most once
  // an hour.
  void SweepOldRecords();

 private:
  enum class Flush { No, Record, RecordAndSpool };
  bool Append(const std::string& line, Flush flush, std::string& why);
  bool FlushRecord(Flush flush);
  bool NoteSpooled(int number, ino_t inode, const std::string& name, std::string& why);
  std::string TempName(int number) const;
  std::string MarkName(int number) const;
  bool Claim(const std::string& temp, const std::string& name, std::string& claimed, std::string& why);
  // The record from where it was read to on; its whole lines applied, the
  // rest kept for the next read; both together.
  std::string ReadOn();
  void ApplyLines(const std::string& text);
  void CatchUp();

  std::string path_;
  int spoolFd_ = -1;
  int recordsFd_ = -1;
  int recordFd_ = -1;
  std::string base_;
  std::string head_;  // the record's first line, while it is not written yet
  bool keepRecord_ = false;
  bool flushFolders_ = true;  // the record's flush does not take the folders' names with it
  bool newRecord_ = false;    // the record's name is not flushed to disk yet
  std::map<int, DocRecord> documents_;
  off_t readTo_ = 0;     // the record's bytes read or written so far
  std::string pending_;  // a line not ended yet
  int current_ = 0;      // the document last noted ready or spooled
};

// Reads and drops `size` bytes (all, when negative) of `in`.
void Drain(int in, off_t size);

}  // namespace backend
