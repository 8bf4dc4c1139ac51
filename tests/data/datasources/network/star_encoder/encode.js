// Encodes a ticket in Star line mode with node-thermal-printer and writes the
// bytes as hexadecimal on standard output, followed by the end-of-job byte 0x17
// (the library leaves ending the job to the caller).
//   node encode.js ALIGN TEXT [ALIGN TEXT ...]    ALIGN: left | center | right
// Only alignment and println are used: they emit plain line mode (ESC GS a n,
// text, LF), which a line-mode printer accepts.
'use strict';
const { ThermalPrinter, PrinterTypes } = require('node-thermal-printer');

const args = process.argv.slice(2);
if (args.length === 0 || args.length % 2 !== 0) {
  process.stderr.write('usage: node encode.js ALIGN TEXT [ALIGN TEXT ...]\n');
  process.exit(2);
}

const printer = new ThermalPrinter({ type: PrinterTypes.STAR });
for (let i = 0; i < args.length; i += 2) {
  const align = args[i];
  if (align === 'left') printer.alignLeft();
  else if (align === 'center') printer.alignCenter();
  else if (align === 'right') printer.alignRight();
  else {
    process.stderr.write(`unknown alignment: ${align}\n`);
    process.exit(2);
  }
  printer.println(args[i + 1]);
}

const ticket = Buffer.concat([printer.getBuffer(), Buffer.from([0x17])]);
process.stdout.write(ticket.toString('hex') + '\n');
