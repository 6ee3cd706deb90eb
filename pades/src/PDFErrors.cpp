/*
 * Builds each refusal as a kind that code can test plus a Serbian sentence for the user. The
 * functions return the error and do not throw it, so the throw stands visibly at the point of
 * failure. Fixed texts take no argument; the others work in the field name, page number or system
 * error that caused the refusal.
 */
#include "PDFErrors.hpp"

#include <cstring>

namespace lumid::pades::errors {

using Kind = PDFSigningError::Kind;

PDFSigningError notPDF() {
    return {Kind::notPDF, "Datoteka nije PDF dokument."};
}

PDFSigningError encrypted() {
    return {Kind::encrypted, "Dokument je šifrovan; šifrovani dokumenti se ne mogu potpisati."};
}

PDFSigningError damaged() {
    return {Kind::damaged, "Dokument je oštećen i ne može se potpisati."};
}

// `error` must be taken from errno before another call can overwrite it; it becomes text only
// here.
PDFSigningError unreadable(int error) {
    return {Kind::unreadable, std::string("Dokument se ne može pročitati: ") + std::strerror(error)};
}

PDFSigningError fieldTaken(const std::string& name) {
    return {Kind::fieldTaken, "Polje za potpis „" + name + "“ već postoji u dokumentu."};
}

PDFSigningError noSuchPage(int page) {
    return {Kind::noSuchPage, "Dokument nema stranu " + std::to_string(page) + "."};
}

PDFSigningError badRectangle() {
    return {Kind::badRectangle, "Pravougaonik potpisa nije ispravan."};
}

// Also given EEXIST directly, when no free name is found for the output.
PDFSigningError outputNotWritable(int error) {
    return {Kind::outputNotWritable, std::string("Potpisani dokument se ne može sačuvati: ") + std::strerror(error)};
}

PDFSigningError outputIsInput() {
    return {Kind::outputIsInput, "Potpisani dokument se ne čuva preko originala; izaberite drugu datoteku."};
}

PDFSigningError signatureTooLarge() {
    return {Kind::signatureTooLarge, "Potpis je veći od mesta rezervisanog u dokumentu."};
}

}  // namespace lumid::pades::errors
