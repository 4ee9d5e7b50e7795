/*
 * Builds one record per source from the merge's callbacks: sourceOpened starts a record and a
 * hash, sourceBytes feeds the hash, and sourceJoined or sourceLeftOut closes it. Every record has
 * a matching slot in digestNumbers_, which gets the number hashes_.end() hands back only when the
 * source was joined. finish closes any open hash and copies each joined source's digest into its
 * record.
 */
#include "report/source_recorder.h"

namespace tsmerge {

SourceRecord& SourceRecorder::addRecord(const Source& source) {
  SourceRecord& record = records_.emplace_back();
  record.name = source.name;
  record.path = source.path;
  // Kept the same length as records_, so index i of each refers to the same source.
  digestNumbers_.emplace_back();
  return record;
}

void SourceRecorder::sourceOpened(const Source& source, std::uint64_t size) {
  // A source the merge gave up without a word (it cannot end without one) ends here.
  if (reading_) hashes_.end();
  addRecord(source).size = size;
  reading_ = true;
}

void SourceRecorder::sourceBytes(std::span<const std::uint8_t> bytes) {
  if (reading_) hashes_.add(bytes);
}

void SourceRecorder::sourceJoined(const Source& source, std::uint64_t outputStart,
                                  std::uint64_t outputBytes) {
  // A join for any source other than the one being read leaves every record unchanged.
  if (!reading_ || records_.back().path != source.path) return;
  SourceRecord& record = records_.back();
  record.status = SourceRecord::Status::Joined;
  record.outputOffset = outputStart;
  record.outputBytes = outputBytes;
  digestNumbers_.back() = hashes_.end();
  reading_ = false;
}

void SourceRecorder::sourceLeftOut(const Source& source, const FileError& why) {
  if (reading_ && records_.back().path == source.path) {
    // Its digest would be of the part read: none is given.
    hashes_.end();
    records_.back().whyLeftOut = why;
    reading_ = false;
    return;
  }
  // A source left out without being opened gets a record of its own, with no size.
  addRecord(source).whyLeftOut = why;
}

std::vector<SourceRecord> SourceRecorder::finish() {
  if (reading_) hashes_.end();
  reading_ = false;
  const std::vector<std::optional<Sha256Digest>> digests = hashes_.digests();
  for (std::size_t i = 0; i < records_.size(); ++i) {
    // Only joined records hold a number; it indexes the list of digests that hashes_.digests()
    // returns.
    if (digestNumbers_[i]) records_[i].sha256 = digests[*digestNumbers_[i]];
  }
  return records_;
}

}  // namespace tsmerge
