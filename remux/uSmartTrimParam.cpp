/*
 * Relies on the header's member initialisers to zero every field.
 */
#include "uSmartTrimParam.h"

TSmartTrimParam::TSmartTrimParam() = default;
