#pragma once

#include "lumid/pades/PDFSigningError.hpp"

// The refusals of the PDF side of signing, each with its user text, made in one place.
namespace lumid::pades::errors {

PDFSigningError notPDF();
PDFSigningError encrypted();
PDFSigningError damaged();
// `error`: the errno value of the failed open or read.
PDFSigningError unreadable(int error);
PDFSigningError fieldTaken(const std::string& name);
PDFSigningError noSuchPage(int page);
PDFSigningError badRectangle();
PDFSigningError outputNotWritable(int error);
PDFSigningError outputIsInput();
PDFSigningError signatureTooLarge();

}  // namespace lumid::pades::errors
