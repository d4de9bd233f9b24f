/** Our authentication instance's publishable key, from config/app.json at build time. */
declare const __CLERK_PUBLISHABLE_KEY__: string;
/** The version we show, from config/app.json at build time. */
declare const __APP_VERSION__: string;
