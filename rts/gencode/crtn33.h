// The family table of the decimal accumulator's loads and stores, families 33 to 38: one row per
// exported name, expanded by crtn33.cpp into the entries and by tests into name lists.
//
//   ENTRY(nnnn, shape, target, load)  _zKnnnn: shape ITEM (item, length, scale, frame), START
//                                     (item start, length, frame) or VALUE (scale, value, frame);
//                                     loads into accumulator target (work_acc_a / work_acc_b of the
//                                     frame) through load, a worker call of crtn33.cpp
//   DEFAULT(nnnn, mmmm)               _zKnnnn: _zKmmmm with scale code 20, without the scale
//   TWIN(nnnn, shape)                 _tMcnnnn: the ordinary-call twin of _zKnnnn, same operands
//
// The display, sign-letter, binary and packed rows take an item and its length; the 32-bit rows a
// value. The two groups differ in the parameters of their default entries, so crtn33.cpp expands
// them apart; CRTN33_ROWS is the whole table.
//
// The stores take their item first (its end, or its start where the row says so) and store
// accumulator A through their worker. Their rows are grouped by the form of the default entry:
//   ENTRY(nnnn, STORE, worker)   int32_t (item, digits, scale, frame): the store result code
//   ENTRY(nnnn, MOVE, worker)    void (item, length, scale, frame)
//   ENTRY(nnnn, STORE2, worker)  int32_t (item start, digits, item length, scale, frame)
//   ENTRY(nnnn, MOVE2, worker)   void (item, bytes, digit limit, scale, frame)
//   ENTRY(nnnn, FETCH, worker)   int32_t (scale, frame): A as a 32-bit value
//   ENTRY(nnnn, FETCH2, worker)  int32_t (digit limit, scale, frame)
#pragma once

// clang-format off
#define CRTN33_ITEM_ROWS(ENTRY, DEFAULT, TWIN)                                                   \
  /* display: unsigned, trailing sign, trailing separate, leading sign, leading separate */       \
  DEFAULT(3301, 3302) ENTRY(3302, ITEM, work_acc_b, disp_unsigned)                                \
  DEFAULT(3303, 3304) ENTRY(3304, ITEM, work_acc_b, disp_trailing)                                \
  DEFAULT(3305, 3306) ENTRY(3306, ITEM, work_acc_b, disp_trailing_separate)                       \
  DEFAULT(3307, 3308) ENTRY(3308, ITEM, work_acc_b, disp_leading)                                 \
  DEFAULT(3309, 3310) ENTRY(3310, ITEM, work_acc_b, disp_leading_separate)                        \
  DEFAULT(3311, 3312) ENTRY(3312, ITEM, work_acc_a, disp_unsigned)          TWIN(3312, ITEM)      \
  DEFAULT(3313, 3314) ENTRY(3314, ITEM, work_acc_a, disp_trailing)          TWIN(3314, ITEM)      \
  DEFAULT(3315, 3316) ENTRY(3316, ITEM, work_acc_a, disp_trailing_separate) TWIN(3316, ITEM)      \
  DEFAULT(3317, 3318) ENTRY(3318, ITEM, work_acc_a, disp_leading)           TWIN(3318, ITEM)      \
  DEFAULT(3319, 3320) ENTRY(3320, ITEM, work_acc_a, disp_leading_separate)  TWIN(3320, ITEM)      \
  /* into A from the second operand */                                                            \
  DEFAULT(3321, 3322) ENTRY(3322, ITEM, work_acc_a, disp_unsigned)                                \
  DEFAULT(3323, 3324) ENTRY(3324, ITEM, work_acc_a, disp_trailing)                                \
  DEFAULT(3325, 3326) ENTRY(3326, ITEM, work_acc_a, disp_trailing_separate)                       \
  DEFAULT(3327, 3328) ENTRY(3328, ITEM, work_acc_a, disp_leading)                                 \
  DEFAULT(3329, 3330) ENTRY(3330, ITEM, work_acc_a, disp_leading_separate)                        \
  ENTRY(3341, START, work_acc_a, disp_last39)                                                     \
  /* sign letters, last or first byte */                                                          \
  DEFAULT(3403, 3404) ENTRY(3404, ITEM, work_acc_b, letter_trailing)                              \
  DEFAULT(3407, 3408) ENTRY(3408, ITEM, work_acc_b, letter_leading)                               \
  DEFAULT(3413, 3414) ENTRY(3414, ITEM, work_acc_a, letter_trailing)                              \
  DEFAULT(3417, 3418) ENTRY(3418, ITEM, work_acc_a, letter_leading)                               \
  DEFAULT(3423, 3424) ENTRY(3424, ITEM, work_acc_a, letter_trailing)                              \
  DEFAULT(3427, 3428) ENTRY(3428, ITEM, work_acc_a, letter_leading)                               \
  /* big-endian binary, unsigned and signed */                                                    \
  DEFAULT(3501, 3502) ENTRY(3502, ITEM, work_acc_b, binary_be)                                    \
  DEFAULT(3503, 3504) ENTRY(3504, ITEM, work_acc_b, binary_be_signed)                             \
  DEFAULT(3511, 3512) ENTRY(3512, ITEM, work_acc_a, binary_be)              TWIN(3512, ITEM)      \
  DEFAULT(3513, 3514) ENTRY(3514, ITEM, work_acc_a, binary_be_signed)       TWIN(3514, ITEM)      \
  DEFAULT(3521, 3522) ENTRY(3522, ITEM, work_acc_a, binary_be)                                    \
  DEFAULT(3523, 3524) ENTRY(3524, ITEM, work_acc_a, binary_be_signed)                             \
  /* little-endian binary */                                                                      \
  DEFAULT(3601, 3602) ENTRY(3602, ITEM, work_acc_b, binary_le)                                    \
  DEFAULT(3603, 3604) ENTRY(3604, ITEM, work_acc_b, binary_le_signed)                             \
  DEFAULT(3611, 3612) ENTRY(3612, ITEM, work_acc_a, binary_le)              TWIN(3612, ITEM)      \
  DEFAULT(3613, 3614) ENTRY(3614, ITEM, work_acc_a, binary_le_signed)       TWIN(3614, ITEM)      \
  DEFAULT(3621, 3622) ENTRY(3622, ITEM, work_acc_a, binary_le)                                    \
  DEFAULT(3623, 3624) ENTRY(3624, ITEM, work_acc_a, binary_le_signed)                             \
  /* packed, with and without a sign nibble */                                                    \
  DEFAULT(3701, 3702) ENTRY(3702, ITEM, work_acc_b, packed)                                       \
  DEFAULT(3705, 3706) ENTRY(3706, ITEM, work_acc_b, packed_no_sign)                               \
  DEFAULT(3711, 3712) ENTRY(3712, ITEM, work_acc_a, packed)                 TWIN(3712, ITEM)      \
  DEFAULT(3715, 3716) ENTRY(3716, ITEM, work_acc_a, packed_no_sign)         TWIN(3716, ITEM)      \
  DEFAULT(3721, 3722) ENTRY(3722, ITEM, work_acc_a, packed)                                       \
  DEFAULT(3725, 3726) ENTRY(3726, ITEM, work_acc_a, packed_no_sign)

#define CRTN33_VALUE_ROWS(ENTRY, DEFAULT, TWIN)                                                  \
  /* 32-bit values, unsigned and signed */                                                        \
  DEFAULT(3801, 3802) ENTRY(3802, VALUE, work_acc_b, int_unsigned)                                \
  DEFAULT(3803, 3804) ENTRY(3804, VALUE, work_acc_b, int_signed)                                  \
  DEFAULT(3811, 3812) ENTRY(3812, VALUE, work_acc_a, int_unsigned)                                \
  DEFAULT(3813, 3814) ENTRY(3814, VALUE, work_acc_a, int_signed)
// clang-format on

// clang-format off
#define CRTN33_STORE_ROWS(ENTRY, DEFAULT, TWIN)                                                  \
  /* display, ASCII: unsigned, trailing sign, trailing separate, leading sign, leading separate */\
  DEFAULT(3331, 3332) ENTRY(3332, STORE, ascii_unsigned)            TWIN(3332, STORE)            \
  DEFAULT(3333, 3334) ENTRY(3334, STORE, ascii_trailing)            TWIN(3334, STORE)            \
  DEFAULT(3335, 3336) ENTRY(3336, STORE, ascii_trailing_separate)   TWIN(3336, STORE)            \
  DEFAULT(3337, 3338) ENTRY(3338, STORE, ascii_leading)             TWIN(3338, STORE)            \
  DEFAULT(3339, 3340) ENTRY(3340, STORE, ascii_leading_separate)    TWIN(3340, STORE)            \
  /* display, EBCDIC */                                                                           \
  DEFAULT(3347, 3348) ENTRY(3348, STORE, ebcdic_unsigned)           TWIN(3348, STORE)            \
  DEFAULT(3349, 3350) ENTRY(3350, STORE, ebcdic_trailing)           TWIN(3350, STORE)            \
  DEFAULT(3351, 3352) ENTRY(3352, STORE, ebcdic_trailing_separate)  TWIN(3352, STORE)            \
  DEFAULT(3353, 3354) ENTRY(3354, STORE, ebcdic_leading)            TWIN(3354, STORE)            \
  DEFAULT(3355, 3356) ENTRY(3356, STORE, ebcdic_leading_separate)   TWIN(3356, STORE)            \
  /* sign letter in the last or first byte */                                                     \
  DEFAULT(3433, 3434) ENTRY(3434, STORE, letter_trailing_store)                                   \
  DEFAULT(3437, 3438) ENTRY(3438, STORE, letter_leading_store)                                    \
  /* packed with sign nibble C or D: answers the nibble */                                        \
  DEFAULT(3733, 3734) ENTRY(3734, STORE, packed_signed_store)       TWIN(3734, STORE)

#define CRTN33_MOVE_ROWS(ENTRY, DEFAULT, TWIN)                                                   \
  /* binary without a digit limit: big-endian (end), little-endian (start), unsigned, signed */   \
  DEFAULT(3531, 3532) ENTRY(3532, MOVE, binary_be_store)            TWIN(3532, MOVE)             \
  DEFAULT(3533, 3534) ENTRY(3534, MOVE, binary_be_signed_store)     TWIN(3534, MOVE)             \
  DEFAULT(3631, 3632) ENTRY(3632, MOVE, binary_le_store)                                         \
  DEFAULT(3633, 3634) ENTRY(3634, MOVE, binary_le_signed_store)     TWIN(3634, MOVE)             \
  /* packed with sign nibble F, and without a sign nibble */                                      \
  DEFAULT(3731, 3732) ENTRY(3732, MOVE, packed_f_store)             TWIN(3732, MOVE)             \
  DEFAULT(3735, 3736) ENTRY(3736, MOVE, packed_no_sign_store)       TWIN(3736, MOVE)

#define CRTN33_STORE2_ROWS(ENTRY, DEFAULT, TWIN)                                                 \
  /* alphanumeric item at its start, ASCII and EBCDIC digits */                                   \
  DEFAULT(3342, 3343) ENTRY(3343, STORE2, alnum_ascii)              TWIN(3343, STORE2)           \
  DEFAULT(3358, 3359) ENTRY(3359, STORE2, alnum_ebcdic)             TWIN(3359, STORE2)

#define CRTN33_MOVE2_ROWS(ENTRY, DEFAULT, TWIN)                                                  \
  /* binary with the digit limit of the item's picture */                                         \
  DEFAULT(3535, 3536) ENTRY(3536, MOVE2, binary_be_store_limit)     TWIN(3536, MOVE2)            \
  DEFAULT(3537, 3538) ENTRY(3538, MOVE2, binary_be_signed_store_limit) TWIN(3538, MOVE2)     \
  DEFAULT(3635, 3636) ENTRY(3636, MOVE2, binary_le_store_limit)                                  \
  DEFAULT(3637, 3638) ENTRY(3638, MOVE2, binary_le_signed_store_limit)

#define CRTN33_FETCH_ROWS(ENTRY, DEFAULT, TWIN)                                                  \
  /* A as a 32-bit value, unsigned and signed */                                                  \
  DEFAULT(3831, 3832) ENTRY(3832, FETCH, fetch_unsigned)                                         \
  DEFAULT(3833, 3834) ENTRY(3834, FETCH, fetch_signed)

#define CRTN33_FETCH2_ROWS(ENTRY, DEFAULT, TWIN)                                                 \
  /* the same with a digit limit */                                                               \
  DEFAULT(3835, 3836) ENTRY(3836, FETCH2, fetch_unsigned_limit)                                  \
  DEFAULT(3837, 3838) ENTRY(3838, FETCH2, fetch_signed_limit)
// clang-format on

#define CRTN33_ROWS(ENTRY, DEFAULT, TWIN)                                                         \
  CRTN33_ITEM_ROWS(ENTRY, DEFAULT, TWIN) CRTN33_VALUE_ROWS(ENTRY, DEFAULT, TWIN)                  \
  CRTN33_STORE_ROWS(ENTRY, DEFAULT, TWIN) CRTN33_MOVE_ROWS(ENTRY, DEFAULT, TWIN)                  \
  CRTN33_STORE2_ROWS(ENTRY, DEFAULT, TWIN) CRTN33_MOVE2_ROWS(ENTRY, DEFAULT, TWIN)                \
  CRTN33_FETCH_ROWS(ENTRY, DEFAULT, TWIN) CRTN33_FETCH2_ROWS(ENTRY, DEFAULT, TWIN)
