/*
 * Builds the five colour sets of the gauge scheme, either by decoding a 560-byte "Diagram Colors"
 * record or, when no record is found, from a built-in table. LoadDiagrammColors gets the record
 * from ReadSchemeRecord and picks between the two paths. Each set holds a ramp of six doubles (a
 * start value and a step per channel) followed by its colour values. In the built-in table, the
 * caller's base colour fills several slots.
 */
#include "gui/DiagrammColors.h"

namespace TrelvanixGrafik {

// Each channel is start plus step times step count, clamped. For example, red0 70 and dred 110 at
// step 2 give 290, which clamps to 255.
COLORREF SDiagrammColorSet::Ramp(int step) const {
    return RGB(ClampChannel(red0 + step * dred), ClampChannel(green0 + step * dgreen),
               ClampChannel(blue0 + step * dblue));
}

SDiagrammColors DecodeDiagrammColors(const std::string& record) {
    SDiagrammColors sets;
    for (size_t k = 0; k < sets.size(); ++k) {
        // Set k begins at byte k*112. Its six 8-byte doubles fill bytes 0..47, and its sixteen
        // 4-byte values fill bytes 48..111, which uses exactly the 112 bytes of a set.
        const size_t base = k * kDiagrammColorSetSize;
        SDiagrammColorSet& s = sets[k];
        // The order of these pointers is the record's field order: start then step, for red, green
        // and blue in turn.
        double* ramp[] = {&s.red0, &s.dred, &s.green0, &s.dgreen, &s.blue0, &s.dblue};
        for (size_t i = 0; i < 6; ++i)
            *ramp[i] = RecordDouble(record, base + 8 * i);
        COLORREF* colours[] = {&s.centre,         &s.title,          &s.uploadEmpty,    &s.uploadSwept,
                               &s.uploadLabel,    &s.downloadEmpty,  &s.downloadSwept,  &s.downloadLabel,
                               &s.countdownEmpty, &s.countdownSwept, &s.countdownLabel, &s.progressEmpty,
                               &s.progressSwept,  &s.progressLabel,  &s.background,     &s.reserved};
        for (size_t i = 0; i < 16; ++i)
            *colours[i] = RecordDword(record, base + 48 + 4 * i);
    }
    return sets;
}

SDiagrammColors BuiltInDiagrammColors(COLORREF B) {
    // A row has only 15 colours, so reserved is never set here and keeps its zero default.
    struct Row {
        double ramp[6];
        COLORREF c[15];
    };
    // Slots holding B take the caller's base colour. In the last row, B appears only in the
    // background slot.
    const Row rows[5] = {
        {{70, 110, 110, 102, 102, 72},
         {0x464664, 0x969696, B, 0xC80000, 0x969696, B, 0xC80000, 0x969696, B, 0xC80000, 0x969696, B,
          0xC80000, 0x969696, B}},
        {{72, 72, 72, 72, 72, 72},
         {0x5A4646, 0x969696, B, 0x323232, 0x969696, B, 0x323232, 0x969696, B, 0x323232, 0x969696, B,
          0x828282, 0x969696, B}},
        {{102, 102, 102, 110, 102, -55},
         {0x5A4646, 0xC8C8C8, B, 0xFF963C, 0x000000, B, 0x3C3CFF, 0x000000, B, 0x000064, 0x00C8C8, B,
          0x46C864, 0x00C8C8, B}},
        {{-55, -15, -55, -55, -55, 110},
         {0x5A4646, 0xC8C8C8, B, 0x329632, 0x000000, B, 0x323296, 0x000000, B, 0xC89733, 0x64C864, B,
          0x000000, 0x64C864, B}},
        {{70, 112, 70, -30, 70, -30},
         {0x5A4646, 0x00FFFF, 0x5A4646, 0x969696, 0x00FFFF, 0x5A4646, 0x969696, 0x00FFFF, 0x5A4646, 0x969696,
          0x0000FF, 0x5A4646, 0x969696, 0x0000FF, B}},
    };
    SDiagrammColors sets;
    for (size_t k = 0; k < 5; ++k) {
        SDiagrammColorSet& s = sets[k];
        const Row& r = rows[k];
        s.red0 = r.ramp[0], s.dred = r.ramp[1], s.green0 = r.ramp[2], s.dgreen = r.ramp[3];
        s.blue0 = r.ramp[4], s.dblue = r.ramp[5];
        COLORREF* colours[] = {&s.centre,         &s.title,          &s.uploadEmpty,    &s.uploadSwept,
                               &s.uploadLabel,    &s.downloadEmpty,  &s.downloadSwept,  &s.downloadLabel,
                               &s.countdownEmpty, &s.countdownSwept, &s.countdownLabel, &s.progressEmpty,
                               &s.progressSwept,  &s.progressLabel,  &s.background};
        for (size_t i = 0; i < 15; ++i)
            *colours[i] = r.c[i];
    }
    return sets;
}

ESchemeSource LoadDiagrammColors(const CStringW& folder, COLORREF base, SDiagrammColors& colors,
                                 const ProfileBinaryReader& registry) {
    std::string record;
    ESchemeSource source = ReadSchemeRecord(folder, L"Diagram Colors.txcs", L"Diagram Colors",
                                            kDiagrammColorsSize, record, registry);
    // Only ESchemeSource::None selects the built-in table. The source is returned so the caller
    // can tell a record from the fallback.
    colors = source == ESchemeSource::None ? BuiltInDiagrammColors(base) : DecodeDiagrammColors(record);
    return source;
}

} // namespace TrelvanixGrafik
