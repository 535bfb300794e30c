// Fingerprint cards: the card-info record, loading a card's template into the reader, erasing
// it, issuing the buffer's template to a card and the access-control parameters.
#include "dactyl/commands/commands.h"
#include "dactyl/library.h"
#include "dactyl/result.h"
#include "dactyl/steps.h"

namespace dactyl {
namespace {

namespace fw = wire::reader;

// READ_CARD_INFO and its test: kOk when the record shows a template, kNoTemplate when not.
int32_t CardInfoCheck(Transport& transport, int32_t card_param) {
  fw::CardInfo record;
  // A failed read keeps its own code, so callers can tell it from kNoTemplate, which means the
  // record was read but shows no template.
  if (const int32_t result = ReadCardInfo(transport, LowByte(card_param), record); result != kOk) {
    return result;
  }
  return fw::CardHoldsTemplate(record) ? kOk : kNoTemplate;
}

// A card command's two parameters: the card-type code and the card parameter.
std::array<uint8_t, 2> CardParameters(int32_t card_param) {
  // Loading and erasing send this same pair; issuing builds its own list because it needs a third
  // byte.
  return {fw::kCardTypeCode, LowByte(card_param)};
}

}  // namespace

// The check and the load share one OnDevice call and so the same transport. The check comes first
// so that a card without a template is reported as kNoTemplate.
int32_t Library::LoadCardTemplateStep(PortChoice choice, int32_t card_param) {
  return OnDevice(choice, [&](Transport& transport) {
    return InOrder([&] { return CardInfoCheck(transport, card_param); },
                   [&] {
                     return StatusCommand(transport, fw::kLoadCardTemplate,
                                          CardParameters(card_param));
                   });
  });
}

int32_t Library::IssueCardStep(PortChoice choice, int32_t card_param, int32_t issue_param) {
  // The order is the command's layout: card type, card parameter, issue parameter. No template is
  // among them, so the reader's buffer must have been filled by an earlier step.
  const uint8_t parameters[] = {fw::kCardTypeCode, LowByte(card_param), LowByte(issue_param)};
  return OnDevice(choice, [&](Transport& transport) {
    return StatusCommand(transport, fw::kIssueCardTemplate, parameters);
  });
}

int32_t Library::CheckFPCardTemplate(int32_t port, int32_t card_param) {
  return OnDevice(ChoosePort(port),
                  [&](Transport& transport) { return CardInfoCheck(transport, card_param); });
}

// The port is chosen once and both steps get that choice. The template travels in two hops, from
// the card into the reader and from there to the caller.
int32_t Library::GetFPCardTemplate(int32_t port, int32_t card_param, uint8_t* templ) {
  const PortChoice choice = ChoosePort(port);
  // A null templ only skips the read: the card is still checked and its template loaded, and kOk
  // stands for the step left out.
  return InOrder([&] { return LoadCardTemplateStep(choice, card_param); },
                 [&] { return templ == nullptr ? kOk : ReadBufferStep(choice, templ); });
}

// The verify step gets no template from here, only the port choice; it has to follow the load, and
// the caller is never handed the template.
int32_t Library::VerifyFPCard(int32_t port, int32_t card_param) {
  const PortChoice choice = ChoosePort(port);
  return InOrder([&] { return LoadCardTemplateStep(choice, card_param); },
                 [&] { return VerifyStep(choice); });
}

int32_t Library::EraseFPCard(int32_t port, int32_t card_param) {
  return OnDevice(ChoosePort(port), [&](Transport& transport) {
    return StatusCommand(transport, fw::kEraseCardTemplate, CardParameters(card_param));
  });
}

// Capturing must precede issuing, because the issue command carries parameters only.
int32_t Library::IssueFPCard(int32_t port, int32_t capture_param, int32_t card_param,
                             int32_t issue_param) {
  const PortChoice choice = ChoosePort(port);
  return InOrder([&] { return CaptureTemplateStep(choice, capture_param); },
                 [&] { return IssueCardStep(choice, card_param, issue_param); });
}

int32_t Library::IssueFPCardByTemplate(int32_t port, int32_t card_param, int32_t issue_param,
                                       const uint8_t* templ) {
  // Here templ is input, so null is refused before a port is even chosen, whereas a null output
  // pointer elsewhere just means the template is not wanted.
  if (templ == nullptr) return kDeviceFailed;
  const PortChoice choice = ChoosePort(port);
  return InOrder([&] { return WriteBufferStep(choice, templ); },
                 [&] { return IssueCardStep(choice, card_param, issue_param); });
}

int32_t Library::IssueFPCardGetTemplate(int32_t port, int32_t capture_param, int32_t card_param,
                                        int32_t issue_param, uint8_t* templ) {
  const PortChoice choice = ChoosePort(port);
  // The read sits between capture and issue, so templ can already be filled when the issue step
  // then fails.
  return InOrder([&] { return CaptureTemplateStep(choice, capture_param); },
                 [&] { return templ == nullptr ? kOk : ReadBufferStep(choice, templ); },
                 [&] { return IssueCardStep(choice, card_param, issue_param); });
}

int32_t Library::IssueAccessControlFPCard(int32_t port, int32_t capture_param, int32_t card_param,
                                          int32_t issue_param, int32_t ac_param1,
                                          int32_t ac_param2) {
  // The second parameter goes first: ac_param1 = 1 and ac_param2 = 2 are sent as 2, 1.
  const uint8_t parameters[] = {LowByte(ac_param2), LowByte(ac_param1)};
  // The access-control command follows a complete issue, so if it fails the card has already been
  // issued.
  return InOrder([&] { return IssueFPCard(port, capture_param, card_param, issue_param); },
                 [&] {
                   return OnDevice(ChoosePort(port), [&](Transport& transport) {
                     return StatusCommand(transport, fw::kAccessControl, parameters);
                   });
                 });
}

}  // namespace dactyl
