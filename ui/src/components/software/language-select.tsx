import { ConfigProvider, Select } from 'antd';
import { useTranslation } from 'react-i18next';
import { INSTALL_LANGUAGES } from '../../shell/install-languages';

const OPTIONS = INSTALL_LANGUAGES.map(({ value, label }) => ({ value, label }));

const SELECT_THEME = {
  components: {
    Select: {
      controlHeight: 64,
      fontSize: 20,
      borderRadius: 8,
      // The text starts where the path field's does.
      paddingSM: 21,
      selectorBg: '#EDEEF0',
      colorBorder: '#EDEEF0',
      hoverBorderColor: '#D5D6D9',
      activeBorderColor: '#0636F9',
      activeOutlineColor: 'transparent',
      optionFontSize: 18,
      optionHeight: 40,
      optionPadding: '8px 16px',
    },
  },
};

// The language the applications are installed in (not the UI language).
export function LanguageSelect({ value, onChange }: { value: string; onChange: (language: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="selection-field">
      <span className="selection-field__label">{t('LABEL.LANGUAGE')}</span>
      <ConfigProvider theme={SELECT_THEME}>
        <Select className="language-select" value={value} options={OPTIONS} onChange={onChange} listHeight={320} />
      </ConfigProvider>
    </div>
  );
}
