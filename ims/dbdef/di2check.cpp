// The logical-relationship check of ZKIMSDI2: every record a GU or GN answers "00" is completed
// in the caller's copy from the records it relates to. A virtual logical child takes names and
// bytes from its source (a real logical child in another DBD) and has its two positions shifted
// by the lengths summed over both physical-parent chains; a real logical child takes the names
// of the virtual child in its logical parent's DBD that names it. Records of a type "I" get a
// default, older records (GEN-LEVEL "G" and below) their LC-TYPE without a read.
//
// The check reads through the caller's own three items (CHECK-READ: the cache look-up, or
// ZKIMSDI3 with the cache off), so related DBDs are loaded into the cache as they are met, and
// ends with a re-read of the record under check (the reset), which puts the caller's GN position
// back where it was. The cached copy is never written: serving copies a slot out, and only the
// copy is completed. What the check carries across its own reads lives in DBD-CACHE-WORK.
#include <cstring>

#include "ims/dbdef/di2call.h"

namespace di2 {

namespace {

// DBDGEN2-RECORD fields the check reads or writes.
constexpr size_t kSegmentName = 8;
constexpr size_t kKind = 16, kSubkind = 17;
constexpr size_t kFirstPosition = 18;
constexpr size_t kChainLength = 32;
constexpr size_t kSecondPosition = 36;
constexpr size_t kType = 38, kSubtype = 39;
constexpr size_t kParent = 42;
constexpr size_t kDefault = 50;
constexpr size_t kOldVirtual = 85;
constexpr size_t kParentDbd = 90, kParentSegment = 98;
constexpr size_t kSourceBytes = 106;
constexpr size_t kRelated = 158;
constexpr size_t kPartnerByte = 174;
constexpr size_t kLcType = 175;
constexpr size_t kGenLevel = 176;
constexpr size_t kNames = 16;  // a DBD and a segment name

// The deepest hierarchy has 15 levels: a chain of more parents than that is a cycle of a damaged
// DBD and would otherwise be followed for ever.
constexpr int kMaxParents = 15;

uint16_t get16(const unsigned char* at) {
  uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}
void put16(unsigned char* at, uint16_t v) { std::memcpy(at, &v, 2); }

// Whether the parent name at p names a segment: above blanks and not "0" and seven blanks.
bool has_parent(const unsigned char* p) {
  return ims_present(p, kNameLength) && std::memcmp(p, "0       ", kNameLength) != 0;
}

// The position shifted from the source's chain to the record's own: the part below the own
// chain counts as 0, never wrapping round.
uint16_t shifted(uint16_t position, uint16_t own, uint16_t source) {
  return static_cast<uint16_t>((position < own ? 0 : position - own) + source);
}

}  // namespace

bool Di2Call::check_record() {
  unsigned char* r = area_;
  const unsigned char type = r[kType];
  if (type == 'I' && r[kDefault] <= ' ') {
    if (r[kSubtype] == 'E') r[kDefault] = 'M';
    if (r[kSubtype] == 'K') r[kDefault] = '1';
    return true;
  }
  if (type != 'P') return true;
  if (r[kGenLevel] > 'G') {
    if (r[kLcType] == 'V') return virtual_check();
    if (r[kLcType] == 'L') return real_check();
    return true;
  }
  if (ims_present(r + kRelated, kNameLength) && r[kOldVirtual] == 'Y') {
    r[kLcType] = 'V';
  } else if (r[kLcType] == 'Y') {
    r[kLcType] = ' ';
  }
  return true;
}

bool Di2Call::check_read() {
  if (c_->segment_limit > 0) return look_up();
  forward();
  return true;
}

bool Di2Call::parent_chain(unsigned char* sum, bool source, const char* dbd) {
  int parents = 0;
  while (has_parent(area_ + kParent) && status_is("00")) {
    if (parents++ == kMaxParents) break;
    std::memcpy(area_ + kSegmentName, area_ + kParent, kNameLength);
    area_[kKind] = 1;
    area_[kSubkind] = 0;
    std::memcpy(function_, "GU  ", 4);
    if (!check_read()) return false;
    if (status_is("00")) {
      put16(sum, static_cast<uint16_t>(get16(sum) + rt_get_be16(area_ + kChainLength)));
    }
  }
  if (status_is("00") && parents <= kMaxParents) return true;
  return report_parent(source, dbd);
}

bool Di2Call::virtual_check() {
  Di2Work& w = *w_;
  std::memcpy(w.saved_function, function_, 4);
  std::memcpy(w.saved_record, area_, kRecordSize);
  std::memset(w.saved_record + kRecordSize, ' ', kKeyLength);
  put16(w.own_chain, 0);
  put16(w.source_chain, 0);
  put16(w.first_position, 0);
  put16(w.second_position, 0);
  std::memcpy(w.related, area_ + kRelated, kNames);

  if (!parent_chain(w.own_chain, false, w.saved_record)) return false;

  std::memcpy(area_, w.related, kNames);
  area_[kKind] = 1;
  area_[kSubkind] = 0;
  std::memcpy(function_, "GU  ", 4);
  if (!check_read()) return false;
  if (status_is("10") || status_is("23")) return missing_dbd(w.related, true);
  if (!status_is("00")) return true;

  put16(w.first_position, rt_get_be16(area_ + kFirstPosition));
  put16(w.second_position, rt_get_be16(area_ + kSecondPosition));
  std::memcpy(w.source_dbd, area_, kNameLength);
  std::memcpy(w.source_parent, area_ + kParent, kNameLength);
  std::memcpy(w.source_bytes, area_ + kSourceBytes, 4);
  if (!parent_chain(w.source_chain, true, w.source_dbd)) return false;

  if (!record_reset(true)) return false;
  set_status("00");
  const uint16_t own = get16(w.own_chain), source = get16(w.source_chain);
  put16(w.first_position, shifted(get16(w.first_position), own, source));
  if (get16(w.second_position) > 0) {
    put16(w.second_position, shifted(get16(w.second_position), own, source));
  }
  rt_put_be16(area_ + kFirstPosition, get16(w.first_position));
  rt_put_be16(area_ + kSecondPosition, get16(w.second_position));
  std::memcpy(area_ + kParentDbd, w.source_dbd, kNameLength);
  std::memcpy(area_ + kParentSegment, w.source_parent, kNameLength);
  std::memcpy(area_ + kSourceBytes, w.source_bytes, 4);
  return true;
}

bool Di2Call::real_check() {
  Di2Work& w = *w_;
  std::memcpy(w.saved_function, function_, 4);
  std::memcpy(w.saved_record, area_, kRecordSize);
  std::memset(w.saved_record + kRecordSize, ' ', kKeyLength);
  std::memcpy(w.own_names, area_, kNames);
  std::memcpy(w.parent_dbd, area_ + kParentDbd, kNameLength);
  w.parent_seen = 'N';

  std::memset(area_, 0, kKeyLength);
  std::memcpy(area_, w.parent_dbd, kNameLength);
  std::memcpy(function_, "STN<", 4);
  if (!check_read()) return false;
  if (status_is("00")) {
    w.scan_state = 'N';
    while (w.scan_state == 'N') {
      std::memcpy(function_, "GN  ", 4);
      if (c_->position_source == '2') {
        next();
      } else {
        forward();
      }
      if (status_is("00") && std::memcmp(area_, w.parent_dbd, kNameLength) == 0) {
        w.parent_seen = 'Y';
        if (std::memcmp(area_ + kRelated, w.own_names, kNames) == 0) {
          w.scan_state = 'F';
          std::memcpy(w.related, area_, kNames);
          w.partner_byte = static_cast<char>(area_[kPartnerByte]);
        }
      } else {
        w.scan_state = 'Y';
      }
    }
  }
  if (!status_is("00") && !status_is("10") && !status_is("23")) return true;
  if (w.parent_seen == 'N') return missing_dbd(w.parent_dbd, false);

  if (!record_reset(false)) return false;
  if (w.scan_state == 'F') {
    std::memcpy(area_ + kRelated, w.related, kNames);
    area_[kPartnerByte] = static_cast<unsigned char>(w.partner_byte);
    area_[kLcType] = 'R';
  }
  return true;
}

bool Di2Call::missing_dbd(const char* name, bool source) {
  ask_state();
  if (std::memcmp(data_.state + kStateMissingOption, "    ", 4) > 0) {
    send_missing(name, source);
    if (!record_reset(source)) return false;
    std::memcpy(status_, "I\x01", 2);
    return true;
  }
  if (!record_reset(source)) return false;
  set_status("00");
  return true;
}

bool Di2Call::record_reset(bool source) {
  std::memcpy(area_, w_->saved_record, kKeyLength);
  std::memcpy(function_, "GU  ", 4);
  if (!check_read()) return false;
  if (!status_is("00")) return report_reset(source);
  std::memcpy(function_, w_->saved_function, 4);
  return true;
}

}  // namespace di2
