#pragma once

#include <QAbstractSpinBox>
#include <QString>
#include <cstdint>
#include <optional>

namespace zelvora {

// A text edit with up and down arrows for a whole number in a range. Unlike QSpinBox it keeps
// whatever the user types, letters or a number out of range included, so that the page can
// refuse it with a prompt when it reads the field; the arrows and the arrow keys start from the
// number in the text (or from the last good one) and write the result back without separators.
class IntegerSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
  public:
    explicit IntegerSpinEdit(QWidget* parent = nullptr);

    void SetRange(int32_t minimum, int32_t maximum);
    int32_t Minimum() const { return minimum_; }
    int32_t Maximum() const { return maximum_; }
    // Only the digits 0 to 9 can be typed.
    void SetDigitsOnly(bool digitsOnly) { digitsOnly_ = digitsOnly; }

    QString Text() const { return text(); }
    void SetText(const QString& text);
    void SetNumber(int32_t number);
    // The text as a signed 32-bit number; nothing when it is not one.
    std::optional<int32_t> Number() const { return ParseInteger(text()); }
    // Blanks around the number and a sign are allowed; anything else, an empty text or a
    // number beyond 32 bits is not an integer.
    static std::optional<int32_t> ParseInteger(const QString& text);

    void stepBy(int steps) override;

  signals:
    void TextChanged(const QString& text);

  protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& position) const override;

  private:
    int32_t minimum_ = 0;
    int32_t maximum_ = 0;
    int32_t lastGood_ = 0;  // where the arrows start when the text is not a number
    bool digitsOnly_ = false;
};

}  // namespace zelvora
