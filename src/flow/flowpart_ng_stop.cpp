/*
 * Builds stop and clear-offer records from receipts; a stop's token stays 0 here, so any later
 * cycle number would exceed it.
 */
#include "flow/flowpart_ng_stop.h"

FlowPart_NG_Stop FlowPart_NG_Stop::makeStop(const FlowWork_Receipt& receipt)
{
    return FlowPart_NG_Stop{receipt.rcpt_detect_index, false, receipt.rcpt_hold_reason};
}

FlowPart_NG_Stop FlowPart_NG_Stop::makeClearOffer(const FlowWork_Receipt& receipt, quint64 cycle)
{
    return FlowPart_NG_Stop{receipt.rcpt_detect_index, receipt.rcpt_result == FlowResult_OK, QString(), cycle};
}
