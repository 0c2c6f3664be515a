// The JSON form of the daemon's token record: nine keys in a fixed order, no white space,
// "<", ">", "&", U+2028 and U+2029 escaped, the expiry in RFC 3339 in the local time zone.

const pad = (n, width = 2) => String(n).padStart(width, '0');

// RFC 3339 with the local offset ("Z" when it is zero) and the fraction of the second without
// trailing zeros; the zero time (null) is 0001-01-01T00:00:00Z.
export function rfc3339Local(date) {
  if (date === null) return '0001-01-01T00:00:00Z';
  const offsetMinutes = -date.getTimezoneOffset();
  let text =
    `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
  const fraction = pad(date.getMilliseconds(), 3).replace(/0+$/, '');
  if (fraction) text += `.${fraction}`;
  if (offsetMinutes === 0) return `${text}Z`;
  const sign = offsetMinutes > 0 ? '+' : '-';
  const abs = Math.abs(offsetMinutes);
  return `${text}${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

export function tokenRecordJson({ clientId, authUrl, tokenUrl, accessToken, tokenType, refreshToken, expiry, clientSecret }) {
  const record = {
    type: 'token',
    client_id: clientId,
    auth_url: authUrl,
    token_url: tokenUrl,
    access_token: accessToken,
    token_type: tokenType,
    refresh_token: refreshToken ?? '',
    expiry: rfc3339Local(expiry),
    client_secret: clientSecret,
  };
  return JSON.stringify(record).replace(/[<>&\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}
