// The unchecked entropy loops for processors with BMI1, BMI2 and LZCNT; reached only
// after `loops::has_bmi2()`.
#include "decoder/entropy_loops.h"

#define KESTRUNE_LOOPS_NS bmi2
#include "decoder/entropy_loops.inl"
