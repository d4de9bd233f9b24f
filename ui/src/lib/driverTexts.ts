// What the page says about making the calculator usable over USB, by the platform the back end
// names in its driver status. On Windows that means installing the WinUSB driver; on Linux it means
// allowing this user account to open the calculator. A platform not listed here, or not known yet
// (no status so far), gets the Windows texts.

export interface DriverTexts {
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
  /** The hint for errors classified as "USB driver problem". */
  driverProblemHint: string;
}

const WINDOWS: DriverTexts = {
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
  driverProblemHint: 'The WinUSB driver is not set up. Open the Dashboard and run the one-click driver setup.',
};

const LINUX: DriverTexts = {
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
