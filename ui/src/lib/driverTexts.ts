// What the page says about making the calculator usable over USB, by the platform the back end
// names in its driver status. On Windows that means installing the WinUSB driver; on Linux it means
// allowing this user account to open the calculator, so there the driver card is about "USB Access"
// and never speaks of a driver. A platform not listed here, or not known yet (no status so far),
// gets the Windows texts.

export interface DriverTexts {
  /** The Dashboard card's title. */
  cardTitle: string;
  /** The card's titles for "Ready", "NotRequired", "NoDevice" and "WrongDriver", and before any status. */
  readyTitle: string;
  notRequiredTitle: string;
  noDeviceTitle: string;
  wrongTitle: string;
  unknownTitle: string;
  /** Under the title, when no status could be had yet. */
  unknownDetail: string;
  /** Under "WrongDriver"'s title. */
  wrongDetail: string;
  /** The title of a failed check (the error form). */
  checkFailedTitle: string;
  /** The one-click setup: its title, its button, the confirmation's button, its outcome notes. */
  setupTitle: string;
  setupButton: string;
  confirmButton: string;
  setupDone: string;
  setupFailed: string;
  /** The numbered list of the one-click setup's first step. */
  setupPoints: readonly string[];
  /** The one-click setup's confirmation. */
  confirm: string;
  /** Shown while `fix_driver` runs. */
  installing: string;
  /** The last sentence of Transfer's "Calculator Not Connected" card. */
  transferReminder: string;
  /** The second point of the setup guide's welcome. */
  welcomePoint: string;
  /** The guide's connect step: a calculator on the bus that needs the setup first. */
  calculatorFound: string;
  /** The connect step's second row, pending and done. */
  rowChecking: string;
  rowReady: string;
  /** The Dashboard's calculator card while the calculator waits for the setup. */
  calculatorWaiting: string;
  /** The hint for errors classified as "USB driver problem". */
  driverProblemHint: string;
}

const WINDOWS: DriverTexts = {
  cardTitle: 'USB Driver',
  readyTitle: 'Driver Ready',
  notRequiredTitle: 'No Driver Needed',
  noDeviceTitle: 'No Device',
  wrongTitle: 'Wrong Driver Installed',
  unknownTitle: 'Driver Status Unknown',
  unknownDetail: 'The driver could not be checked yet. Corvane tries again every few seconds.',
  wrongDetail: 'Your calculator was detected but needs a one-time driver setup to enable file transfers.',
  checkFailedTitle: 'Driver detection failed',
  setupTitle: 'One-Click Driver Setup',
  setupButton: 'Fix Driver',
  confirmButton: 'Install Driver',
  setupDone: 'Driver installed successfully!',
  setupFailed: 'Driver installation failed.',
  setupPoints: [
    'We will install the WinUSB driver for your TI-84 CE',
    'Windows will ask for administrator permission — choose Yes',
    'Your calculator will briefly disconnect and reconnect',
    'This only needs to be done once per computer',
  ],
  confirm: 'Ready to install the WinUSB driver. This requires administrator privileges. Continue?',
  installing: 'Installing WinUSB driver... If Windows asks for permission, choose Yes. This may take up to a minute.',
  transferReminder: 'Make sure the WinUSB driver is installed (check the Dashboard).',
  welcomePoint: 'We set up the USB driver automatically',
  calculatorFound: 'Calculator found — its USB driver needs a one-time setup',
  rowChecking: 'Checking USB driver...',
  rowReady: 'USB driver ready',
  calculatorWaiting: 'Waiting for the one-time driver setup',
  driverProblemHint: 'The WinUSB driver is not set up. Open the Dashboard and run the one-click driver setup.',
};

const LINUX: DriverTexts = {
  cardTitle: 'USB Access',
  readyTitle: 'Ready',
  notRequiredTitle: 'No Setup Needed',
  noDeviceTitle: 'Checking…',
  wrongTitle: 'Setup Needed',
  unknownTitle: 'Checking…',
  unknownDetail: 'USB access could not be checked yet. Corvane tries again every few seconds.',
  wrongDetail: 'Your calculator was detected but needs a one-time USB access setup to enable file transfers.',
  checkFailedTitle: 'USB access check failed',
  setupTitle: 'One-Click USB Access Setup',
  setupButton: 'Set Up USB Access',
  confirmButton: 'Set Up Now',
  setupDone: 'USB access is set up!',
  setupFailed: 'USB access setup failed.',
  setupPoints: [
    'We will allow your user account to use the TI-84 CE over USB',
    'Your system will ask for an administrator password',
    'Your calculator will briefly disconnect and reconnect',
    'This only needs to be done once per computer',
  ],
  confirm: 'Ready to set up USB access for your TI-84 CE. This requires administrator privileges. Continue?',
  installing: 'Setting up USB access... If your system asks for your password, enter it. This may take up to a minute.',
  transferReminder: 'Make sure USB access is set up (check the Dashboard).',
  welcomePoint: 'We set up USB access for you',
  calculatorFound: 'Calculator found — USB access needs a one-time setup',
  rowChecking: 'Checking USB access...',
  rowReady: 'USB access ready',
  calculatorWaiting: 'Waiting for the one-time USB access setup',
  driverProblemHint: 'USB access is not set up. Open the Dashboard and run the one-click setup.',
};

/** Keyed by `DriverStatus.platform` exactly as the back end writes it. */
const BY_PLATFORM: ReadonlyMap<string, DriverTexts> = new Map([
  ['windows', WINDOWS],
  ['linux', LINUX],
]);

export function driverTexts(platform: string | null | undefined): DriverTexts {
  return (platform != null && BY_PLATFORM.get(platform)) || WINDOWS;
}
