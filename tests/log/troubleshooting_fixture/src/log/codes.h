// A reason code the fixture's page does not describe.
inline const QString E_HW_LEGACY = QStringLiteral("E_HW_LEGACY");
inline const QString E_NEW_CODE = QStringLiteral("E_NEW_CODE");
