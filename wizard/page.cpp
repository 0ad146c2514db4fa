#include "wizard/page.hpp"

#include <algorithm>

#include "platform/image.hpp"
#include "platform/resources.hpp"

namespace mw {
namespace {

const platform::ResourceBundle* g_testResources = nullptr;

}  // namespace

const platform::ResourceBundle& WizardResources() {
    return g_testResources ? *g_testResources : platform::OwnResources();
}

void SetWizardResourcesForTesting(const platform::ResourceBundle* bundle) {
    g_testResources = bundle;
}

std::optional<platform::DialogTemplate> LoadWizardTemplate(uint32_t id) {
    return platform::LoadDialogTemplate(WizardResources(), id);
}

platform::ImageSource WizardImages() {
    return [](platform::ControlKind kind, uint32_t id) -> std::optional<platform::Image> {
        if (kind == platform::ControlKind::Bitmap)
            return platform::LoadBitmapResource(WizardResources(), id);
        if (kind == platform::ControlKind::Icon)
            return platform::LoadIconResource(WizardResources(), id, 32, 32);
        return std::nullopt;
    };
}

void ApplyStretch(platform::Dialog& dialog, const StretchRule& rule, int dw, int dh) {
    auto change = [&dialog](const std::vector<int>& ids, int dx, int dy, int dwidth, int dheight) {
        for (int id : ids) {
            platform::Rect r = dialog.ControlRect(id);
            dialog.SetControlRect(id, {r.x + dx, r.y + dy, r.w + dwidth, r.h + dheight});
        }
    };
    change(rule.wider, 0, 0, dw, 0);
    change(rule.moveRight, dw, 0, 0, 0);
    change(rule.taller, 0, 0, 0, dh);
    change(rule.moveDown, 0, dh, 0, 0);
}

CWizardPage::CWizardPage(uint32_t templateId, InstallSettings& settings, platform::UiToolkit& ui)
    : settings_(settings), ui_(ui), templateId_(templateId) {}

CWizardPage::~CWizardPage() = default;

bool CWizardPage::Create(platform::Dialog& host) {
    std::optional<platform::DialogTemplate> dialog = LoadWizardTemplate(templateId_);
    if (!dialog) return false;
    host_ = &host;
    for (const platform::DialogControl& c : dialog->controls) {
        if (c.id == -1) continue;  // fixed, and not to be found by its id
        controls_.push_back(c.id);
        if (c.kind == platform::ControlKind::Text) texts_.push_back(c.id);
    }
    dialog_ = ui_.CreateDialog(*dialog, &host);
    dialog_->SetHandler([this](const platform::ControlEvent& event) { OnCommand(event); });
    return OnInitDialog();
}

bool CWizardPage::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CWizardPage::OnCommand(const platform::ControlEvent&) {}

void CWizardPage::RememberLayout() {
    layout_.clear();
    for (int id : texts_) layout_.emplace_back(id, dialog_->ControlRect(id));
}

int CWizardPage::NeededHeight(int id) const {
    const platform::Rect r = dialog_->ControlRect(id), area = dialog_->TextArea(id);
    const std::string text = dialog_->Text(id);
    if (text.empty()) return 0;
    return dialog_->MeasureText(text, area.w).h + (r.h - area.h);
}

void CWizardPage::FitTexts() {
    // Before the host has laid the page out, its places are not final.
    if (!dialog_ || layout_.empty()) return;
    // From the laid-out places, so that a shorter text gives its room back.
    for (const auto& [id, r] : layout_) dialog_->SetControlRect(id, r);
    const int pageHeight = dialog_->Geometry().h;
    for (int id : texts_) FitText(id, pageHeight);
}

void CWizardPage::FitText(int id, int pageHeight) {
    const platform::Rect r = dialog_->ControlRect(id);
    const int need = NeededHeight(id);
    if (need <= r.h) return;
    // The free space above and below: up to the nearest control that shares
    // columns with this one (hidden ones too: they may be shown later).
    auto sharesColumns = [&r](const platform::Rect& o) {
        return o.x < r.right() && r.x < o.right();
    };
    int above = 0, below = pageHeight, aboveId = 0;
    for (int other : controls_) {
        if (other == id) continue;
        const platform::Rect o = dialog_->ControlRect(other);
        if (!sharesColumns(o)) continue;
        if (o.y >= r.bottom()) below = std::min(below, o.y);
        if (o.bottom() <= r.y && o.bottom() > above) {
            above = o.bottom();
            aboveId = other;
        }
    }
    // Upwards first, so that the page keeps its margins and the gaps between
    // its controls: the lines a text right above has to spare, then the gap
    // above; only then down.
    if (aboveId != 0 && std::find(texts_.begin(), texts_.end(), aboveId) != texts_.end()) {
        const platform::Rect o = dialog_->ControlRect(aboveId);
        const int take = std::min(o.h - NeededHeight(aboveId), need - r.h);
        if (take > 0) {
            dialog_->SetControlRect(aboveId, {o.x, o.y, o.w, o.h - take});
            above -= take;
        }
    }
    const int top = std::max(above, r.bottom() - need);
    const int bottom = std::min(below, top + need);
    dialog_->SetControlRect(id, {r.x, top, r.w, bottom - top});
}

}  // namespace mw
