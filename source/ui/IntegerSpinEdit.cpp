/*
 * A whole-number spin edit that keeps any text: the constructor records the last text that parsed,
 * the arrows step from that text or from this last good number, clamp to the range and write
 * digits back, and the validator refuses non-digits only when asked.
 */
#include "ui/IntegerSpinEdit.h"

#include <QLineEdit>
#include <algorithm>

namespace zelvora {

IntegerSpinEdit::IntegerSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    setAccelerated(false);
    setKeyboardTracking(true);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& changed) {
        if (const auto number = ParseInteger(changed))
            lastGood_ = *number;
        emit TextChanged(changed);
    });
}

void IntegerSpinEdit::SetRange(int32_t minimum, int32_t maximum) {
    minimum_ = minimum;
    // A maximum below the minimum is raised to it, so SetRange(10, 5) gives the range 10 to 10.
    maximum_ = std::max(minimum, maximum);
    update();
}

void IntegerSpinEdit::SetText(const QString& text) {
    lineEdit()->setText(text);
}

void IntegerSpinEdit::SetNumber(int32_t number) {
    SetText(QString::number(number));
}

std::optional<int32_t> IntegerSpinEdit::ParseInteger(const QString& text) {
    bool ok = false;
    const int32_t number = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

void IntegerSpinEdit::stepBy(int steps) {
    const int64_t start = Number().value_or(lastGood_);
    // Summed in 64 bits so that 2147483647 plus one step cannot overflow before the clamp.
    const int64_t stepped = std::clamp<int64_t>(start + steps, minimum_, maximum_);
    SetNumber(static_cast<int32_t>(stepped));
    selectAll();
}

QAbstractSpinBox::StepEnabled IntegerSpinEdit::stepEnabled() const {
    const std::optional<int32_t> number = Number();
    // Text that is not a number enables both arrows, since stepBy then starts from lastGood_.
    if (!number)
        return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (*number < maximum_)
        enabled |= StepUpEnabled;
    if (*number > minimum_)
        enabled |= StepDownEnabled;
    return enabled;
}

QValidator::State IntegerSpinEdit::validate(QString& input, int& /*position*/) const {
    if (!digitsOnly_)
        return QValidator::Acceptable;
    const bool allDigits =
        std::all_of(input.cbegin(), input.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return allDigits ? QValidator::Acceptable : QValidator::Invalid;
}

}  // namespace zelvora
