#pragma once
// The value of a table field: atof's, bit for bit, without atof on the
// plain decimal texts that make up nearly every table.

// The plain decimal form: an optional minus, 1 to 19 digits with at most one
// point among them that has digits on both sides, and optionally an exponent
// of e or E, an optional sign and 1 to 3 digits. On it a correctly rounded
// parse gives atof's value bit for bit, and the bounds keep it far from any
// limit of the parse. The end of the plain number that [from, end) begins
// with, or nullptr when it begins with none.
const char* plain_number(const char* from, const char* end);

// The value of the field [from, to); plain says that the whole field is a
// plain number. Any other text goes to atof, for which *to, which must be
// writable, is overwritten with a NUL.
double convert_field(char* from, char* to, bool plain);

// The value of the field [from, to), plain or not; *to must be writable.
double field_value(char* from, char* to);
