// Generates format_cases.tsv: pattern/value pairs and the text a reference
// spreadsheet formatter (the npm package "ssf") gives for them. Run it with ssf
// installed outside the repository:
//   mkdir -p /tmp/ssf && (cd /tmp/ssf && npm install ssf)
//   NODE_PATH=/tmp/ssf/node_modules node tests/core/data/make_format_cases.js \
//       > tests/core/data/format_cases.tsv
// Columns: name, kind (double, money, int, date, text), value, pattern, expected,
// note. A row with a note is a deliberate difference: expected is our text, the
// note says why and what the reference gave.
'use strict';
const SSF = require('ssf');

const rows = [];
const seen = new Set();
function add(kind, value, pattern) {
  const key = kind + '\u0001' + value + '\u0001' + pattern;
  if (seen.has(key)) return;
  seen.add(key);
  const v = kind === 'text' ? value : Number(value);
  let reference;
  try {
    reference = SSF.format(pattern, v);
  } catch (e) {
    reference = '<error>';
  }
  rows.push({kind, value, pattern, reference});
}

// Numbers: doubles, exact Money amounts and whole numbers.
const doubles = ['0', '1', '-1', '0.5', '-0.5', '2.345', '-2.345', '1.005', '12.5', '-12.5', '0.125',
  '1234.5678', '-1234.5678', '1234567.891', '-1234567.891', '0.001', '-0.001', '0.0456', '999.995',
  '0.1234', '123456789', '98765.4321', '1e-7', '9.99999', '100', '1000000', '3.14159265358979',
  '0.3333333333333333', '-0.6666666666666666', '5e-324', '123456789012', '0.95', '-0.05'];
const moneys = ['0', '12.5', '-12.5', '2.345', '-2.345', '0.005', '-0.005', '1234567.8901', '-1234567.8901',
  '0.0001', '-0.0049', '999999.9999', '10.1', '99.995', '1000', '-0.5', '0.015', '0.025', '1.115'];
const ints = ['0', '7', '-7', '42', '1000', '-1000', '32767', '-32768', '65536', '2147483647', '-2147483648'];

const numberPatterns = [
  '0', '0.00', '0.0', '0.000', '#,##0', '#,##0.00', '$#,##0.00', '$#,##0.00;($#,##0.00)',
  '$#,##0.00;[Red]($#,##0.00)', '#,##0.00;-#,##0.00;"zero"', '#,##0.00;(#,##0.00);"-"', '0%', '0.0%', '0.00%',
  '#', '#.##', '0.###', '#,###', '000000', '#.00', '.00', '0.00E+00', '0.0E+0',
  '##0.0E+0', '#,##0,', '#,##0.0,,', '0.0,,"M"', '0,"K"', '"USD "#,##0.00',
  '#,##0.00" EUR"', '\\$0.00', '0.00_);(0.00)', '[Blue]0.00', '[Red]0;[Blue]-0', '0;-0;0;@', '0.00;;',
  ';;;', '0 "units"', '(0)', '+0.00;-0.00', '0.00 "x"', '# ##0', '[$£]#,##0.00', 'General',
  '000-00-0000', '(000) 000-0000', '0.00;0.00', '#,##0;(#,##0)', '[Green]#,##0.00;[Red]-#,##0.00', '"Total: "0.00',
  '0.00\\%', '#,##0.000', '0.0000', '"$"#,##0.00', '#,##0.00 [$€-407]', '[>=1000]#,##0;0.00',
  '[<0]"neg";0', '[=0]"none";0.00', '0.000 000', '0.00;"minus "0.00', '$ #,##0.00', '-0.00', '#,##0_);[Red](#,##0)',
  '_($* #,##0.00_);_($* (#,##0.00);_($* "-"??_);_(@_)', '0.0_)', '\\(0\\)', '"["0"]"', '0.00;(0.00);"nil"',
];
for (const p of numberPatterns) {
  for (const v of doubles) add('double', v, p);
  for (const v of moneys) add('money', v, p);
}
// Patterns the reference handles poorly (no support for lower-case "e+", "?"
// decimals, "E-" padding, "0E+00", "00.00"): a few rows each, to show the
// difference, not the whole cross product.
const fewDoubles = ['0', '1', '-1', '0.5', '2.345', '1234.5678', '-1234.5678', '0.001'];
const fewMoneys = ['12.5', '-2.345'];
for (const p of ['0.00e+00', '0.00E-00', '0E+00', '00.00', '?.??', '??0.0?', '0.0?']) {
  for (const v of fewDoubles) add('double', v, p);
  for (const v of fewMoneys) add('money', v, p);
}
for (const p of ['0', '0.00', '#,##0', '#,##0.00', '$#,##0.00;($#,##0.00)', '0%', '0.00E+00', '000000', 'General',
                 '#,##0,', '0;-0;"zero"', '"n="0']) {
  for (const v of ints) add('int', v, p);
}

// Dates and times, as day serials (day 0 = 1899-12-30). Serials from 61 on:
// the reference counts a 29 February 1900 below that.
function serial(y, m, d, hh = 0, mm = 0, ss = 0) {
  const days = (Date.UTC(y, m - 1, d) - Date.UTC(1899, 11, 30)) / 86400000;
  return String(days + (hh * 3600 + mm * 60 + ss) / 86400);
}
const dates = [serial(1999, 3, 14), serial(1999, 3, 14, 14, 30), serial(2000, 1, 1), serial(2000, 2, 29, 23, 59, 59),
  serial(2023, 12, 31, 0, 0, 1), serial(2024, 7, 4, 9, 5, 7), serial(1900, 3, 1), serial(2031, 10, 9, 12, 0, 0),
  serial(2010, 6, 15, 0, 30, 0), serial(2024, 11, 30, 18, 45, 30)];
const times = ['0.5', '0.75', '0.25', '0.125', String((13 * 3600 + 7 * 60 + 9) / 86400), '0', '1.5', '2.75',
  String((23 * 3600 + 59 * 60 + 59) / 86400)];
const datePatterns = ['mm/dd/yy', 'mm/dd/yyyy', 'm/d/yyyy', 'dd/mm/yyyy', 'yyyy-mm-dd', 'd-mmm-yy', 'dd-mmm-yyyy',
  'dddd, mmmm d, yyyy', 'ddd d mmm yyyy', 'mmm yyyy', 'mmmm', 'mmmmm', 'dddd', 'ddd', 'yy', 'yyyy',
  'yyyy-mm-dd hh:mm:ss', 'm/d/yyyy h:mm', 'mm/dd/yyyy hh:mm AM/PM', 'd mmmm yyyy', 'mmm-yy', 'yyyymmdd',
  'DD/MM/YYYY', 'MMM D, YYYY', '"Day "d', 'mmmm" "yyyy', 'dd\\/mm\\/yyyy', '[$-409]mmmm d, yyyy'];
const timePatterns = ['h:mm', 'h:mm:ss', 'hh:mm:ss', 'hh:mm', 'h:mm AM/PM', 'h:mm:ss AM/PM', 'hh:mm A/P', 'mm:ss',
  '[h]:mm:ss', '[h]:mm', '[mm]:ss', '[ss]', 'h:mm:ss.00', 'h', 'hh" h "mm" min"', 'h:mm;@', 'H:MM:SS'];
for (const p of datePatterns) for (const v of dates) add('date', v, p);
for (const p of ['yyyy-mm-dd hh:mm:ss', 'dddd, mmmm d, yyyy']) add('date', serial(9999, 12, 31, 23, 59, 59), p);
for (const v of dates.slice(0, 3)) add('date', v, 'dd.mm.yyyy');
for (const p of timePatterns) {
  for (const v of times) add('double', v, p);
  for (const v of dates.slice(0, 6)) add('date', v, p);
}

// Text.
const texts = ['abc', '12.5', 'Connect time', '', '-5'];
for (const p of ['@', '0.00', '0;0;0;@', '"["@"]"', '0;-0;0;"text: "@', '@" units"', '0;@', 'mm/dd/yy',
                 '$#,##0.00;($#,##0.00)', '0;0;0;', '@;@', '[Red]@', '"<"@">"', '\\@@']) {
  for (const v of texts) add('text', v, p);
}

// Deliberate differences, filled in below by row key.
const ours = require('./format_cases_ours.js');

// Values, patterns and texts hold no TAB or line break, so fields are written as they are.
const escape = (s) => {
  if (/[\t\n\r]/.test(s)) throw new Error('field with a TAB or line break: ' + JSON.stringify(s));
  return s;
};
process.stdout.write('# name\tkind\tvalue\tpattern\texpected\tnote\n');
let n = 0;
for (const r of rows) {
  ++n;
  const key = r.kind + ' ' + r.value + ' ' + r.pattern;
  const own = ours.lookup(r);
  let expected = r.reference, note = '';
  if (own) {
    expected = own.expected;
    note = own.reason + ' (reference: "' + r.reference + '")';
  }
  process.stdout.write(['row' + n, r.kind, escape(r.value), escape(r.pattern), escape(expected), escape(note)].join('\t') + '\n');
}
