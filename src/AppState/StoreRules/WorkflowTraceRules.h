#pragma once

// How an answer's trace names its apps and steps, and how the diagnostics log keeps a step. They
// read no store state.

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

namespace velmora {

struct GoogleService;
struct GroundingReadState;
struct GroundingSourceRead;
struct LLMModel;
class UserDefaults;
struct WorkflowApp;
struct WorkflowStep;

namespace appstate {

// Steps an interruption leaves open: pending ones become skipped, running ones cancelled.
void closeInterruptedSteps(QList<WorkflowStep> &steps);
// The app that stands for a model in a trace, and the one of the selected model.
WorkflowApp workflowAIApp(const LLMModel &model);
WorkflowApp workflowAIApp(const UserDefaults &defaults);
// The label of a grounding source's read step.
QString sourceWorkflowLabel(const WorkflowApp &app);
// One trace step as the diagnostics log keeps it.
QVariantMap diagnosticWorkflowStep(const WorkflowStep &step);
// One read row per service, in ascending raw-name order, each in `state`.
QList<GroundingSourceRead> googleReads(const QSet<GoogleService> &services, GroundingReadState state);

} // namespace appstate

} // namespace velmora
