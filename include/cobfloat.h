/* Conversions between IBM hexadecimal floating point (stored most significant byte first) and
   IEEE floating point. Both sides go by address; the destination comes first. */
#ifndef COBFLOAT_H
#define COBFLOAT_H

#include "cobbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 8-byte IBM value as a double, rounded half to even (a zero fraction gives +0.0). Returns 0. */
COBKRNM_API int zK_longibm_to_ieee(double* out, const unsigned char* ibm);
/* The double as 8 IBM bytes: 0 exact; 1 overflow (largest magnitude, sign kept); -1 underflow
   (0 stored, or a denormalised IBM value). */
COBKRNM_API int zK_ieee_to_longibm(unsigned char* ibm, const double* in);
/* The 4-byte IBM value as a double (exact). Returns 0. */
COBKRNM_API int zK_shortibm_to_ieee(double* out, const unsigned char* ibm);
/* The double as 4 IBM bytes, its fraction cut to 24 bits; results as zK_ieee_to_longibm. */
COBKRNM_API int zK_ieee_to_shortibm(unsigned char* ibm, const double* in);
/* The 4-byte IBM value as a float: 0; 1 when clamped to +/-3.4028235e38; -1 with 0 stored when
   its magnitude is below 1.1754944e-38 (zero included). */
COBKRNM_API int zK_shortibm_to_shortieee(float* out, const unsigned char* ibm);
/* The float as 4 IBM bytes; results as zK_ieee_to_shortibm. */
COBKRNM_API int zK_shortieee_to_shortibm(unsigned char* ibm, const float* in);

#ifdef __cplusplus
}
#endif

#endif
