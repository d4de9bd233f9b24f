// The titles and hints the page shows for each kind of error, as the user reads them.
export const CLASSES = {
  offline: 'No internet connection',
  calculator: [
    'Calculator not connected',
    'Plug your TI-84 Plus CE into a USB port, make sure it is turned on, and try again.',
  ],
  driver: ['USB driver problem', 'The WinUSB driver is not set up. Open the Dashboard and run the one-click driver setup.'],
  // The same class when the back end runs on Linux.
  driverLinux: ['USB driver problem', 'USB access is not set up. Open the Dashboard and run the one-click setup.'],
  network: [
    "Can't reach the server",
    'Check your internet connection and try again. If you are online, our servers may be briefly unavailable.',
  ],
  session: ['Session expired', 'Your sign-in session has expired. Sign out and sign back in to continue.'],
  interrupted: [
    'Transfer interrupted',
    'The connection to the calculator was lost mid-transfer. Reconnect the USB cable and retry — nothing on the calculator was damaged.',
  ],
  memoryFull: [
    'Calculator memory full',
    'The calculator has no room left for this. Delete or archive something on it (the Calculator screen shows what takes the room), then try again.',
  ],
  busy: ['Calculator busy', 'The calculator is doing something else. Go to its home screen (press [2nd] [quit]), then try again.'],
  archived: [
    'Variable is archived',
    'Move the variable back to RAM on the calculator ([2nd] [mem], Mem Management/Delete), then delete it again.',
  ],
  other: [
    'Something went wrong',
    'An unexpected error occurred. Try again — if it keeps happening, contact support with the details below.',
  ],
};
