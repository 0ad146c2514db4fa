/*
 * Maps a language id and a message-box button or window-menu command to the word the system itself
 * would show, using two fixed tables keyed by primary language id. Each lookup reduces the id with
 * PrimaryLanguage, scans its table for the matching row, and falls back to the table's first row
 * when none matches. The word is then picked by position within that row. Both tables carry the
 * same twenty primary ids, each only once, so a scan finds at most one row.
 */
#include "platform/system_words.hpp"

#include <iterator>

#include "platform/controls.hpp"
#include "platform/locale.hpp"

namespace mw::platform {
namespace {

// One language's message-box words. The seven slots follow the order of BoxButton's enumerators,
// so the enumerator's value is the index into words.
struct Row {
    // Compared against PrimaryLanguage(langId); each value appears in only one row of kRows.
    uint16_t primary;
    // OK, Cancel, Abort, Retry, Ignore, Yes, No
    const char* words[7];
};

// The twenty languages of the installer, by primary language id. Scripts
// without Latin letters carry the access key in parentheses behind the word.
constexpr Row kRows[] = {
    {0x09, {"OK", "Cancel", "&Abort", "&Retry", "&Ignore", "&Yes", "&No"}},
    {0x0C, {"OK", "Annuler", "&Abandonner", "&R\u00e9essayer", "&Ignorer", "&Oui", "&Non"}},
    {0x07, {"OK", "Abbrechen", "&Abbrechen", "&Wiederholen", "&Ignorieren", "&Ja", "&Nein"}},
    {0x0A, {"Aceptar", "Cancelar", "&Anular", "&Reintentar", "&Omitir", "&S\u00ed", "&No"}},
    {0x16, {"OK", "Cancelar", "&Abortar", "&Tentar novamente", "&Ignorar", "&Sim", "&N\u00e3o"}},
    {0x13, {"OK", "Annuleren", "&Afbreken", "&Opnieuw", "&Negeren", "&Ja", "&Nee"}},
    {0x06, {"OK", "Annuller", "&Afbryd", "&Pr\u00f8v igen", "&Ignorer", "&Ja", "&Nej"}},
    {0x1F, {"Tamam", "\u0130ptal", "&Durdur", "&Yeniden Dene", "&Yoksay", "&Evet", "&Hay\u0131r"}},
    {0x02,
     {"OK", "\u041e\u0442\u043a\u0430\u0437", "&\u041f\u0440\u0435\u043a\u0440\u0430\u0442\u0438",
      "&\u041f\u043e\u0432\u0442\u043e\u0440\u0435\u043d \u043e\u043f\u0438\u0442",
      "&\u041f\u0440\u0435\u043d\u0435\u0431\u0440\u0435\u0433\u043d\u0438", "&\u0414\u0430",
      "&\u041d\u0435"}},
    {0x18, {"OK", "Anulare", "&Abandon", "&Re\u00eencercare", "&Ignorare", "&Da", "&Nu"}},
    {0x04,
     {"\u786e\u5b9a", "\u53d6\u6d88", "\u4e2d\u6b62(&A)", "\u91cd\u8bd5(&R)", "\u5ffd\u7565(&I)",
      "\u662f(&Y)", "\u5426(&N)"}},
    {0x10, {"OK", "Annulla", "&Interrompi", "&Riprova", "&Ignora", "&S\u00ec", "&No"}},
    {0x05, {"OK", "Storno", "&P\u0159eru\u0161it", "&Opakovat", "&Ignorovat", "&Ano", "&Ne"}},
    {0x14, {"OK", "Avbryt", "&Avbryt", "&Pr\u00f8v igjen", "&Ignorer", "&Ja", "&Nei"}},
    {0x08,
     {"OK", "\u0386\u03ba\u03c5\u03c1\u03bf",
      "&\u03a4\u03b5\u03c1\u03bc\u03b1\u03c4\u03b9\u03c3\u03bc\u03cc\u03c2",
      "&\u0395\u03c0\u03b1\u03bd\u03ac\u03bb\u03b7\u03c8\u03b7",
      "&\u03a0\u03b1\u03c1\u03ac\u03b2\u03bb\u03b5\u03c8\u03b7", "&\u039d\u03b1\u03b9",
      "&\u038c\u03c7\u03b9"}},
    {0x15,
     {"OK", "Anuluj", "&Przerwij", "&Pon\u00f3w pr\u00f3b\u0119", "&Ignoruj", "&Tak", "&Nie"}},
    {0x0D,
     {"\u05d0\u05d9\u05e9\u05d5\u05e8", "\u05d1\u05d9\u05d8\u05d5\u05dc", "&\u05d1\u05d8\u05dc",
      "&\u05e0\u05e1\u05d4 \u05e9\u05d5\u05d1", "&\u05d4\u05ea\u05e2\u05dc\u05dd", "&\u05db\u05df",
      "&\u05dc\u05d0"}},
    {0x2A,
     {"OK", "H\u1ee7y", "&H\u1ee7y b\u1ecf", "&Th\u1eed l\u1ea1i", "&B\u1ecf qua", "&C\u00f3",
      "&Kh\u00f4ng"}},
    {0x11,
     {"OK", "\u30ad\u30e3\u30f3\u30bb\u30eb", "\u4e2d\u6b62(&A)", "\u518d\u8a66\u884c(&R)",
      "\u7121\u8996(&I)", "\u306f\u3044(&Y)", "\u3044\u3044\u3048(&N)"}},
    {0x0E,
     {"OK", "M\u00e9gse", "&Megszak\u00edt\u00e1s", "\u00da&jra", "&Kihagy\u00e1s", "&Igen",
      "&Nem"}},
};

// One language's window-menu words: slot 0 is used for sc::Minimize and slot 1 for sc::Restore, as
// SystemMenuText maps them.
struct MenuRow {
    // Holds the same primary ids as kRows, in the same order.
    uint16_t primary;
    // Minimize, Restore
    const char* words[2];
};

// The window menu's words, as the system's own window menu reads in each of
// the installer's languages.
constexpr MenuRow kMenuRows[] = {
    {0x09, {"Mi&nimize", "&Restore"}},
    {0x0C, {"R\u00e9d&uire", "&Restaurer"}},
    {0x07, {"Mi&nimieren", "&Wiederherstellen"}},
    {0x0A, {"Mi&nimizar", "&Restaurar"}},
    {0x16, {"Mi&nimizar", "&Restaurar"}},
    {0x13, {"Mi&nimaliseren", "&Vorig formaat"}},
    {0x06, {"Mi&nimer", "&Gendan"}},
    {0x1F, {"&Simge Durumuna K\u00fc\u00e7\u00fclt", "&Geri Y\u00fckle"}},
    {0x02,
     {"&\u041c\u0438\u043d\u0438\u043c\u0438\u0437\u0438\u0440\u0430\u043d\u0435",
      "&\u0412\u044a\u0437\u0441\u0442\u0430\u043d\u043e\u0432\u044f\u0432\u0430\u043d\u0435"}},
    {0x18, {"&Minimizare", "&Restabilire"}},
    {0x04, {"\u6700\u5c0f\u5316(&N)", "\u8fd8\u539f(&R)"}},
    {0x10, {"Riduci a &icona", "&Ripristina"}},
    {0x05, {"&Minimalizovat", "&Obnovit"}},
    {0x14, {"Mi&nimer", "&Gjenopprett"}},
    {0x08,
     {"&\u0395\u03bb\u03b1\u03c7\u03b9\u03c3\u03c4\u03bf\u03c0\u03bf\u03af\u03b7\u03c3\u03b7",
      "&\u0395\u03c0\u03b1\u03bd\u03b1\u03c6\u03bf\u03c1\u03ac"}},
    {0x15, {"Mi&nimalizuj", "&Przywr\u00f3\u0107"}},
    {0x0D, {"&\u05de\u05d6\u05e2\u05e8", "&\u05e9\u05d7\u05d6\u05e8"}},
    {0x2A, {"Thu &nh\u1ecf", "&Kh\u00f4i ph\u1ee5c"}},
    {0x11, {"\u6700\u5c0f\u5316(&N)", "\u5143\u306e\u30b5\u30a4\u30ba\u306b\u623b\u3059(&R)"}},
    {0x0E, {"Kis &m\u00e9ret", "&El\u0151z\u0151 m\u00e9ret"}},
};

}  // namespace

// Starts from kRows[0], the English row, and replaces it with the row whose primary matches. The
// loop does not stop early, but with distinct ids at most one row matches, so the order of rows
// does not change the result.
std::string BoxButtonLabel(BoxButton button, uint16_t langId) {
    const uint16_t primary = PrimaryLanguage(langId);
    const Row* english = &kRows[0];
    const Row* row = english;
    for (const Row& r : kRows)
        if (r.primary == primary) row = &r;
    // Example: BoxButton::Retry casts to 3, so a language with no row gets "&Retry". This holds
    // only while the slot order in Row matches BoxButton.
    return row->words[static_cast<int>(button)];
}

// Maps the command to a slot first, so any other command returns empty before the language is
// looked at. The row is then picked as BoxButtonLabel does, with kMenuRows[0] as the fallback.
// Example: sc::Restore gives slot 1, which reads "&Restore" when no row matches.
std::string SystemMenuText(int command, uint16_t langId) {
    const int word = command == sc::Minimize ? 0 : command == sc::Restore ? 1 : -1;
    if (word < 0) return {};
    const uint16_t primary = PrimaryLanguage(langId);
    const MenuRow* row = &kMenuRows[0];
    for (const MenuRow& r : kMenuRows)
        if (r.primary == primary) row = &r;
    return row->words[word];
}

}  // namespace mw::platform
