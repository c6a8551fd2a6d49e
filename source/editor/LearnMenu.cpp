#include "editor/LearnMenu.h"

#include "editor/LookAndFeel.h"

namespace palette = zolva::palette;

namespace
{
// About three seconds at the editor's 24 Hz.
constexpr int noteTicksShown = 72;

juce::String builtInJob (int controller)
{
    switch (controller)
    {
        case 0: return "bank select";
        case 1: return "the modulation wheel";
        case 32: return "bank select";
        case 64: return "the sustain pedal";
        case 74: return "MPE timbre";
        default: return {};
    }
}

juce::String controllerName (int controller)
{
    const auto job = builtInJob (controller);
    return "CC " + juce::String (controller) + (job.isEmpty() ? "" : " (" + job + ")");
}

juce::String parameterName (int p)
{
    return zolva::parameterSpecs[(std::size_t) p].name;
}
} // namespace

ZolvaLearnMenu::ZolvaLearnMenu (ZolvaProcessor& p) : processor (p) {}

ZolvaLearnMenu::~ZolvaLearnMenu()
{
    listenForEscape (false);
}

void ZolvaLearnMenu::attachPad (juce::Component& xyPad)
{
    pad = &xyPad;
}

juce::Component* ZolvaLearnMenu::controlFor (zolva::Param p) const
{
    if (p == zolva::xyX || p == zolva::xyY)
        return pad;
    return controls[(std::size_t) p];
}

juce::String ZolvaLearnMenu::mappingText (zolva::Param p) const
{
    const auto m = processor.controllerLink.mappingFor (p);
    if (! m)
        return {};
    auto text = "CC " + juce::String (m->controller);
    if (m->fine)
        text << " + " << juce::String (zolva::controllers::finePartner (m->controller)) << " (14-bit)";
    if (m->channel > 0)
        text << ", channel " << m->channel;
    const auto job = builtInJob (m->controller);
    if (m->controller == 1 || m->controller == 74)
        text << " (instead of " << job << ")";
    return text;
}

void ZolvaLearnMenu::addAxisItems (juce::PopupMenu& menu, zolva::Param p, int offset)
{
    auto& link = processor.controllerLink;
    const auto m = link.mappingFor (p);
    const bool learning = link.learning() == (int) p;

    if (learning)
        menu.addItem (offset + cancelItem, "Cancel learning (move a controller to map it)");
    else
        menu.addItem (offset + learnItem, "Learn MIDI controller");

    if (m)
    {
        menu.addItem (offset + forgetItem, "Forget CC " + juce::String (m->controller));
        menu.addSectionHeader (mappingText (p));

        juce::PopupMenu channels;
        channels.addItem (offset + anyChannelItem, "Any", true, m->channel == 0);
        for (int c = 1; c <= 16; ++c)
            channels.addItem (offset + anyChannelItem + c, juce::String (c), true, m->channel == c);
        menu.addSubMenu ("Channel", channels);

        menu.addItem (offset + invertItem, "Inverted", true, m->low > m->high);
        if (const int partner = zolva::controllers::finePartner (m->controller); partner >= 0)
            menu.addItem (offset + fineItem, "14-bit (CC " + juce::String (m->controller) + " with CC " + juce::String (partner) + ")",
                          true, m->fine);
        menu.addItem (offset + lowFromCurrentItem, "Controller's lowest value: the control's current value");
        menu.addItem (offset + highFromCurrentItem, "Controller's highest value: the control's current value");
        menu.addItem (offset + fullRangeItem, "Full range", m->low != 0.0f || m->high != 1.0f);
    }

    // By number, including those moving a controller never teaches (bank select, the pedal);
    // one mapped elsewhere says where it moves from.
    const auto table = link.getTable();
    juce::PopupMenu byNumber;
    for (int first = 0; first <= zolva::controllers::highestMappable; first += 20)
    {
        juce::PopupMenu group;
        for (int c = first; c < juce::jmin (first + 20, zolva::controllers::highestMappable + 1); ++c)
        {
            auto text = controllerName (c);
            for (int i = 0; i < table.size(); ++i)
                if (table[i].controller == c && table[i].param != (int) p)
                    text << " - moves here from " << parameterName (table[i].param);
            group.addItem (offset + chooseControllerItem + c, text, true, m && m->controller == c);
        }
        byNumber.addSubMenu ("CC " + juce::String (first) + " to " + juce::String (juce::jmin (first + 19, 119)), group);
    }
    menu.addSubMenu ("Choose controller", byNumber);
}

juce::PopupMenu ZolvaLearnMenu::menuFor (zolva::Param p)
{
    juce::PopupMenu menu;
    if (p == zolva::xyX || p == zolva::xyY)
    {
        juce::PopupMenu x, y;
        addAxisItems (x, zolva::xyX, 0);
        addAxisItems (y, zolva::xyY, yAxisOffset);
        const auto axisTitle = [this] (const char* name, zolva::Param axis) {
            const auto mapped = mappingText (axis);
            return juce::String (name) + (mapped.isEmpty() ? "" : ": " + mapped);
        };
        menu.addSubMenu (axisTitle ("X axis", zolva::xyX), x);
        menu.addSubMenu (axisTitle ("Y axis", zolva::xyY), y);
        return menu;
    }
    addAxisItems (menu, p, 0);
    return menu;
}

void ZolvaLearnMenu::perform (zolva::Param p, int itemId)
{
    if ((p == zolva::xyX || p == zolva::xyY) && itemId >= yAxisOffset)
    {
        p = zolva::xyY;
        itemId -= yAxisOffset;
    }
    else if (p == zolva::xyY)
        p = zolva::xyX; // the pad's items without offset are the X axis's

    auto& link = processor.controllerLink;
    auto m = link.mappingFor (p);

    if (itemId == learnItem)
        return startLearning (p);
    if (itemId == cancelItem)
    {
        link.cancelLearn();
        listenForEscape (false);
        return;
    }
    if (itemId >= chooseControllerItem && itemId <= chooseControllerItem + zolva::controllers::highestMappable)
    {
        zolva::ControllerMapping chosen { p, itemId - chooseControllerItem, 0, 0.0f, 1.0f, false };
        if (m)
        {
            chosen.channel = m->channel;
            chosen.low = m->low;
            chosen.high = m->high;
        }
        link.assign (chosen);
        return;
    }
    if (! m)
        return;

    const float current = parameterFor (p);
    switch (itemId)
    {
        case forgetItem: link.forget (p); return;
        case invertItem: std::swap (m->low, m->high); break;
        case fineItem: m->fine = ! m->fine; break;
        case lowFromCurrentItem: m->low = current; break;
        case highFromCurrentItem: m->high = current; break;
        case fullRangeItem:
            m->low = 0.0f;
            m->high = 1.0f;
            break;
        default:
            if (itemId >= anyChannelItem && itemId <= anyChannelItem + 16)
                m->channel = itemId - anyChannelItem;
            else
                return;
            break;
    }
    link.assign (*m);
}

float ZolvaLearnMenu::parameterFor (zolva::Param p) const
{
    if (auto* parameter = processor.parameterState.getParameter (zolva::parameterSpecs[(std::size_t) p].id))
        return parameter->getValue();
    return 0.0f;
}

void ZolvaLearnMenu::show (zolva::Param p, juce::Component& target)
{
    if (&target == pad)
        p = zolva::xyX;
    juce::Component::SafePointer<juce::Component> safeTarget (&target);
    menuFor (p).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                               [this, p, safeTarget] (int result) {
                                   if (result != 0 && safeTarget != nullptr)
                                       perform (p, result);
                               });
}

void ZolvaLearnMenu::startLearning (zolva::Param p)
{
    processor.controllerLink.learn (p);
    note.clear();
    listenForEscape (true);
    refresh();
}

bool ZolvaLearnMenu::cancelIfLearning (zolva::Param p)
{
    if (processor.controllerLink.learning() != (int) p)
        return false;
    processor.controllerLink.cancelLearn();
    listenForEscape (false);
    refresh();
    return true;
}

void ZolvaLearnMenu::listenForEscape (bool listen)
{
    if (escapeTarget != nullptr)
        escapeTarget->removeKeyListener (this);
    escapeTarget = nullptr;
    if (! listen)
        return;
    const int armed = processor.controllerLink.learning();
    if (auto* control = armed >= 0 ? controlFor ((zolva::Param) armed) : nullptr)
        if ((escapeTarget = control->getTopLevelComponent()) != nullptr)
            escapeTarget->addKeyListener (this);
}

bool ZolvaLearnMenu::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key != juce::KeyPress::escapeKey || processor.controllerLink.learning() < 0)
        return false;
    processor.controllerLink.cancelLearn();
    listenForEscape (false);
    refresh();
    return true;
}

void ZolvaLearnMenu::refresh()
{
    auto& link = processor.controllerLink;
    const int armed = link.learning();
    if (armed != shownLearning)
    {
        if (auto* c = shownLearning >= 0 ? controlFor ((zolva::Param) shownLearning) : nullptr)
            if (auto* parent = c->getParentComponent())
                parent->repaint (c->getBounds().expanded (4));
        if (shownLearning >= 0)
            lastLearning = shownLearning;
        shownLearning = armed;
        if (armed < 0)
            listenForEscape (false);
    }
    if (auto* c = armed >= 0 ? controlFor ((zolva::Param) armed) : nullptr)
        if (auto* parent = c->getParentComponent())
            parent->repaint (c->getBounds().expanded (4)); // the outline pulses

    if (const auto learnt = link.takeLearnNote(); learnt.isNotEmpty())
    {
        note = learnt;
        noteParam = lastLearning;
        noteTicks = noteTicksShown;
    }
    else if (noteTicks > 0 && --noteTicks == 0)
        note.clear();
    if (auto* c = noteTicks > 0 && noteParam >= 0 ? controlFor ((zolva::Param) noteParam) : nullptr)
        if (auto* parent = c->getParentComponent())
            parent->repaint (c->getBounds().expanded (4).withTrimmedTop (-16));
}

void ZolvaLearnMenu::paintWaiting (juce::Graphics& g, juce::Component& canvas) const
{
    // The learnt mapping, over the control it went to.
    if (auto* c = note.isNotEmpty() && noteParam >= 0 ? controlFor ((zolva::Param) noteParam) : nullptr)
        if (c->isShowing() && c->getParentComponent() == &canvas)
        {
            const auto strip = c->getBounds().withHeight (16).translated (0, -16).expanded (40, 0);
            g.setColour (palette::orange);
            g.setFont (juce::Font (10.0f, juce::Font::bold));
            g.drawFittedText (note, strip, juce::Justification::centred, 1);
        }

    const int armed = processor.controllerLink.learning();
    auto* control = armed >= 0 ? controlFor ((zolva::Param) armed) : nullptr;
    if (control == nullptr || ! control->isShowing() || control->getParentComponent() != &canvas)
        return;

    const auto area = control->getBounds().toFloat().expanded (2.0f);
    const double t = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    const auto alpha = (float) (0.55 + 0.45 * std::sin (t * juce::MathConstants<double>::twoPi * 1.5));
    g.setColour (palette::orange.withAlpha (alpha));
    g.drawRoundedRectangle (area, 6.0f, 2.0f);
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    g.drawFittedText ("MOVE A CONTROLLER", area.toNearestInt().withHeight (14).translated (0, -14), juce::Justification::centred, 1);
}

namespace zolva::learnOptions
{
void addItems (juce::PopupMenu& menu)
{
    menu.addItem (saveDefaultItem, "Save controller map as default");
    menu.addItem (clearItem, "Clear controller map");
}

bool chosen (ZolvaProcessor& processor, int item, juce::String& message)
{
    switch (item)
    {
        case saveDefaultItem: return processor.saveControllerMapAsDefault (message);
        case clearItem: processor.clearControllerMap(); return true;
        default: return false;
    }
}
} // namespace zolva::learnOptions
