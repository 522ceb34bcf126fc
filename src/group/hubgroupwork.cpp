/*
 * Passes a camera's work on to its hub, or gives a fixed answer when there is none. Each operation
 * asks hub() for the current pointer, returns the hub's own result if it gets one, and otherwise
 * logs through unavailable() and falls back. The two parameter getters go through para() instead
 * and fall back silently.
 */
#include "group/hubgroupwork.h"

#include "foundation/foundationglobals.h"
#include "foundation/logmanager.h"
#include "hub/divuvarude.h"
#include "hub/wizardpara.h"

#include <QDebug>

namespace {
// A step of -1 in the log marks an operation that is not tied to a single step.
void unavailable(const char* what, int step)
{
    qCWarning(level_1).noquote() << "[HubGroupWork]" << what << "not available on this camera (no hub), step" << step;
}
}  // namespace

DiVuVarude* HubGroupWork::hub() const
{
    // May be null even with m_useHub set, as long as gpWin is not filled, so callers test the
    // result each time.
    return m_useHub ? gpWin : nullptr;
}

WizardPara* HubGroupWork::para() const
{
    // Parameters given at construction win; the hub is asked only when there are none.
    if (m_para)
        return m_para;
    DiVuVarude* h = hub();
    return h ? h->params() : nullptr;
}

void HubGroupWork::RunAlgorithm_New(int detectIndexAbs, SCollect_Unit& unit)
{
    if (DiVuVarude* h = hub())
        return h->RunAlgorithm_New(detectIndexAbs, unit);
    unavailable("detection", detectIndexAbs);
    // The caller reads the answer from this unit, so the step is filled in even though nothing was
    // inspected.
    unit.detect = detectIndexAbs;
    unit.is_valid = false;
    unit.result = false;  // not inspected: NG
}

void HubGroupWork::RunTrain_New(int detectIndexAbs, SCollect_Unit& unit)
{
    if (DiVuVarude* h = hub())
        return h->RunTrain_New(detectIndexAbs, unit);
    unavailable("training", detectIndexAbs);
    unit.detect = detectIndexAbs;
    // Unlike the detection fallback, this leaves is_valid as the caller set it.
    unit.result = false;
}

void HubGroupWork::RunTrain_Var(int detectIndex)
{
    if (DiVuVarude* h = hub())
        return h->RunTrain_Var(detectIndex);
    unavailable("retraining", detectIndex);
}

void HubGroupWork::Update_MemNGLook(int detectIndexAbs)
{
    if (DiVuVarude* h = hub())
        return h->Update_MemNGLook(detectIndexAbs);
    unavailable("NG look", detectIndexAbs);
}

void HubGroupWork::SaveImageFile(int detectIndexAbs, int kind, const QString& text)
{
    if (DiVuVarude* h = hub())
        return h->SaveImageFile(detectIndexAbs, kind, text);
    unavailable("picture", detectIndexAbs);
}

void HubGroupWork::ResetRun()
{
    if (DiVuVarude* h = hub())
        return h->ResetRun();
    unavailable("region reset", -1);
}

bool HubGroupWork::AddTemplate(int step)
{
    if (DiVuVarude* h = hub())
        return h->AddTemplate(step);
    unavailable("add template", step);
    return false;
}

QString HubGroupWork::templatePictureMissing(int step) const
{
    if (DiVuVarude* h = hub())
        return h->templatePictureMissing(step);
    // Must not be empty: the work event core takes an empty text to mean that the picture can
    // become a template.
    return QStringLiteral("the camera has no hub to keep pictures");
}

void HubGroupWork::SlotTempDeleteAll(const QList<int>& steps)
{
    if (DiVuVarude* h = hub())
        return h->SlotTempDeleteAll(steps);
    unavailable("template deletion", -1);
}

bool HubGroupWork::h_is_recheck_only_ng_camera() const
{
    WizardPara* p = para();
    return p && p->h_is_recheck_only_ng_camera;
}

int HubGroupWork::h_temp_count() const
{
    WizardPara* p = para();
    return p ? p->h_temp_count : 0;
}
