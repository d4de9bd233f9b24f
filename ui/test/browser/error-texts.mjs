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
  other: [
    'Something went wrong',
    'An unexpected error occurred. Try again — if it keeps happening, contact support with the details below.',
  ],
};
